// SPDX-License-Identifier: GPL-3.0-or-later
#include "echowatch.h"

#include <QLineEdit>

namespace listening
{

EchoWatch::EchoWatch(QLineEdit* field)
{
    // The connection lasts as long as the field, so the watch must outlive the field's last
    // change.
    QObject::connect(field, &QLineEdit::textChanged, field, [this](const QString& text) {
        changes.push_back({Clock::now(), text.toStdString()});
    });
}

} // namespace listening
