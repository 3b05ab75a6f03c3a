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
    const QString shown = this->text();
    const bool digitInFront = text.size() == shown.size() + 1 &&
                              QStringView(text).sliced(1) == shown && cursorPosition() == 0 &&
                              !hasSelectedText();
    if (!digitInFront) {
        setText(text);
        setCursorPosition(0); // the newest digit stands at the left edge
        return;
    }
    // The caret goes back to the front once the text has changed, before the field tells
    // where the insertion left it: it has not moved at all.
    const auto keepCaret =
        connect(this, &QLineEdit::textChanged, this, [this] { setCursorPosition(0); });
    insert(text.first(1));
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
