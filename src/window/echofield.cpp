// SPDX-License-Identifier: GPL-3.0-or-later
#include "echofield.h"

#include <QFocusEvent>

EchoField::EchoField(QWidget* parent) : QLineEdit(parent)
{
    // The caret stands at the front from the start, so that the first focus moves no caret.
    setCursorPosition(0);
}

void EchoField::showText(const QString& text)
{
    runText = text;
    if (this->text().isEmpty()) {
        insertAtFront(text);
        return;
    }
    setText(text);
    setCursorPosition(0); // the newest digit stands at the left edge
}

void EchoField::putInFront(QChar digit)
{
    const bool asShown = text() == runText && cursorPosition() == 0 && !hasSelectedText();
    runText.prepend(digit);
    if (!asShown) {
        setText(runText);
        setCursorPosition(0);
        return;
    }
    insertAtFront(digit);
}

// The caret goes back to the front once the text has changed, before the field tells where the
// insertion left it: it has not moved at all.
void EchoField::insertAtFront(const QString& text)
{
    const auto keepCaret =
        connect(this, &QLineEdit::textChanged, this, [this] { setCursorPosition(0); });
    insert(text);
    disconnect(keepCaret);
}

// Tab selects the whole text, as in every field, but only once assistive technology knows of the
// focus: a selection it learns of first is read out, and the focus reads the text again.
void EchoField::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    const bool selectsAll = (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                             reason == Qt::ShortcutFocusReason) &&
                            !hasSelectedText();
    if (!selectsAll) {
        QLineEdit::focusInEvent(event);
        return;
    }
    QFocusEvent focusWithoutSelection(QEvent::FocusIn, Qt::OtherFocusReason);
    QLineEdit::focusInEvent(&focusWithoutSelection);
    // Before the repaint, which Qt posts at a lower priority: no frame without the selection.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (hasFocus())
                selectAll();
        },
        Qt::QueuedConnection);
}
