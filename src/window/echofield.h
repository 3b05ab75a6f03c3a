// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

// The echo field of the sending run, which shows its text from the first character. Assistive
// technology learns of each change as small as it is, in the order a listener needs it.
class EchoField : public QLineEdit
{
public:
    explicit EchoField(QWidget* parent);

    // The run's text anew. Into the empty field it goes as one insertion, as the digits after it.
    void showText(const QString& text);
    // The newest digit goes in as one insertion, the caret resting before it: one event a tick,
    // not the whole text replaced and the caret moved twice. Where the user has typed, selected
    // or moved the caret, the run's text comes back whole.
    void putInFront(QChar digit);

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void insertAtFront(const QString& text);

    QString runText; // what the run has shown, whatever the user has done to it since
};
