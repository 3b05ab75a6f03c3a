// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "verdict.h"

#include <vector>

class QLineEdit;

namespace listening
{

// The echo field's changes, from when it is made: the digits a viewer sees, for the verdict.
class EchoWatch
{
public:
    explicit EchoWatch(QLineEdit* field);

    std::vector<Shown> changes;
};

} // namespace listening
