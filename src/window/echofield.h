// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

// The echo field of the sending run, which shows its text from the first character. Assistive
// technology learns of each change as small as it is, in the order a listener needs it.
class EchoField : public QLineEdit
{
public:
    explicit EchoField(QWidget* parent);

    // A text that is the one shown with a digit in front goes in as that one insertion, with
    // the caret resting before it: one event a tick, not the whole text replaced and the
    // caret moved twice.
    void showText(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
};
