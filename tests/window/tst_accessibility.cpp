// SPDX-License-Identifier: GPL-3.0-or-later
// The window as assistive technology meets it: the events that Qt hands to the platform's
// bridge (AT-SPI on Linux), recorded in their order.
#include "tones/toneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <memory>

namespace
{

struct BridgeEvent {
    QAccessible::Event type;
    QObject* object;
    QString text; // inserted or removed text; the announcement; a name or description
    int position; // of a text change or of the caret
    qint64 at;    // ms
};

QList<BridgeEvent> events;
QElapsedTimer sinceStart;

void record(QAccessibleEvent* event)
{
    BridgeEvent passed{event->type(), event->object(), {}, -1, sinceStart.elapsed()};
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
        passed.text = insert->textInserted();
        passed.position = insert->changePosition();
        break;
    }
    case QAccessible::TextCaretMoved:
        passed.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    case QAccessible::Announcement:
        passed.text = static_cast<QAccessibleAnnouncementEvent*>(event)->message();
        break;
#endif
    case QAccessible::ObjectShow:
        if (QAccessibleInterface* accessible = event->accessibleInterface();
            accessible && accessible->role() == QAccessible::Notification)
            passed.text = accessible->text(QAccessible::Name);
        break;
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
        if (QAccessibleInterface* accessible = event->accessibleInterface())
            passed.text = accessible->text(event->type() == QAccessible::NameChanged
                                               ? QAccessible::Name
                                               : QAccessible::Description);
        break;
    default:
        break;
    }
    events << passed;
}

bool isTextEvent(QAccessible::Event type)
{
    switch (type) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextAttributeChanged:
    case QAccessible::TextColumnChanged:
        return true;
    default:
        return false;
    }
}

QList<BridgeEvent> of(const QObject* object, const QList<BridgeEvent>& from = events)
{
    QList<BridgeEvent> found;
    for (const BridgeEvent& event : from)
        if (event.object == object)
            found << event;
    return found;
}

QStringList names(const QList<BridgeEvent>& passed)
{
    QStringList result;
    for (const BridgeEvent& t : passed)
        result << QString("%1 '%2' at %3")
                      .arg(QMetaEnum::fromType<QAccessible::Event>().valueToKey(t.type))
                      .arg(t.text)
                      .arg(t.position);
    return result;
}

// What a screen reader reads out of a change of mode.
QStringList announcements(const TForm1& form)
{
    QStringList announced;
    for (const BridgeEvent& t : events) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        if (t.type == QAccessible::Announcement && t.object == &form)
            announced << t.text;
#else
        // A notification that appears, which screen readers read out.
        if (t.type == QAccessible::ObjectShow && !t.text.isEmpty() && t.object->parent() == &form)
            announced << t.text;
#endif
    }
    return announced;
}

QList<BridgeEvent> descriptions(const QObject* object)
{
    QList<BridgeEvent> found;
    for (const BridgeEvent& event : of(object))
        if (event.type == QAccessible::DescriptionChanged)
            found << event;
    return found;
}

QString description(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Description);
}

QString progress(int bits)
{
    return QString("Bit %1 von %2").arg(bits).arg(MessageLength);
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

    SilentTonePlayer tones;
    std::unique_ptr<TForm1> form;

    void click(QPushButton* button)
    {
        QVERIFY2(button->isVisible(), qPrintable(button->text() + " is hidden"));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void waitForDrawingEnd()
    {
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        while (form->Timer2->isActive())
            QVERIFY(ticks.wait(1000));
    }

    // The accessible object of the grid: the one child of the window named after it.
    QObject* grid() const
    {
        for (QWidget* child : form->findChildren<QWidget*>())
            if (child->accessibleName() == "Botschaft als Rechteck")
                return child;
        return nullptr;
    }

    void tab()
    {
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        QCoreApplication::processEvents(); // what the focus has queued
    }

private slots:
    void initTestCase()
    {
        sinceStart.start();
        QAccessible::installUpdateHandler(record);
        // As a screen reader makes it on the desktop; Qt hands its events to the handler then.
        QPlatformAccessibility* platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        QVERIFY(QAccessible::isActive());
    }

    void init()
    {
        form = std::make_unique<TForm1>(tones);
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        events.clear();
    }

    void cleanup() { form.reset(); }

    void sendingTickInsertsOneDigit_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::newRow("field not focused") << false;
        QTest::newRow("field focused by Tab") << true;
    }

    // One insertion at the front a tick, and nothing else of the field's text or caret, where
    // a replaced text brought a removal, an insertion and two caret moves.
    void sendingTickInsertsOneDigit()
    {
        QFETCH(bool, focused);
        click(form->Button1);
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(ticks.wait(1000));
        if (focused) {
            form->Button2->setFocus(Qt::TabFocusReason);
            tab();
            QVERIFY(form->Edit1->hasFocus());
            QVERIFY(form->Edit1->hasSelectedText());
            QVERIFY(ticks.wait(1000)); // replaces the selected text as a whole
        }
        QList<QList<BridgeEvent>> perTick;
        connect(form->Timer1, &QTimer::timeout, this, [&] {
            QList<BridgeEvent> text;
            for (const BridgeEvent& event : of(form->Edit1))
                if (isTextEvent(event.type))
                    text << event;
            perTick << text;
            events.clear();
        });
        events.clear();
        while (perTick.size() < 8)
            QVERIFY(ticks.wait(1000));
        const QString shown = form->Edit1->text();
        for (int tick = 0; tick < perTick.size(); ++tick) {
            const QList<BridgeEvent>& passed = perTick[tick];
            QVERIFY2(passed.size() == 1 && passed[0].type == QAccessible::TextInserted &&
                         passed[0].position == 0 && passed[0].text.size() == 1,
                     qPrintable(QString("tick %1: %2").arg(tick).arg(names(passed).join("; "))));
            // The newest digit first: the ticks' digits stand in the field in reverse.
            QCOMPARE(passed[0].text, shown.mid(perTick.size() - 1 - tick, 1));
        }
        QCOMPARE(form->Edit1->cursorPosition(), 0);
        QCOMPARE(form->Edit1->text().size(), form->controller().state().EchoText.size());
    }

    void firstFocusComesFirst_data()
    {
        QTest::addColumn<bool>("digits");
        QTest::newRow("empty field") << false;
        QTest::newRow("digits after STOP") << true;
    }

    // The focus is passed on before anything of the field's text: a caret move or a selection
    // passed on first takes the focus's place, or reads the text out on its own, and then again.
    void firstFocusComesFirst()
    {
        QFETCH(bool, digits);
        if (digits) {
            click(form->Button1);
            QSignalSpy ticks(form->Timer1, &QTimer::timeout);
            while (ticks.size() < 3)
                QVERIFY(ticks.wait(1000));
            click(form->Button3);
        }
        form->Button2->setFocus(Qt::TabFocusReason);
        events.clear();
        tab();
        QVERIFY(form->Edit1->hasFocus());
        const QList<BridgeEvent> passed = of(form->Edit1);
        QVERIFY2(!passed.isEmpty() && passed.first().type == QAccessible::Focus,
                 qPrintable(names(passed).join("; ")));
        // As in every field, Tab selects the whole text.
        QCOMPARE(form->Edit1->selectedText(), form->Edit1->text());
        if (digits)
            QCOMPARE(form->Edit1->text().size(), 4);
        // Once, after the focus.
        QCOMPARE(std::count_if(passed.begin(), passed.end(),
                               [](const BridgeEvent& t) { return t.type == QAccessible::Focus; }),
                 1);
    }

    // Each change of mode announced once, in German, in the order the user meets them.
    void modeChangesAnnounced()
    {
        click(form->Button1);
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(ticks.wait(1000));
        click(form->Button1); // again: the same run begun anew is no news
        click(form->Button3);
        click(form->Button3); // nothing has changed
        click(form->Button6);
        waitForDrawingEnd();
        click(form->Button4);
        click(form->Button6); // the same drawing at the other pace
        click(form->Button3);
        const QStringList expected{
            "Senden beginnt.",
            "Gestoppt. Die Knöpfe Rechteck und Rechteck schnell sind jetzt da.",
            "Zeichnen beginnt, schnell und ohne Töne. SENDEN und die gesendeten Bits sind "
            "ausgeblendet.",
            "Zeichnen beendet: alle 1679 Bits als Rechteck gezeichnet.",
            "Zeichnen beginnt von vorn, mit Tönen.",
            "Zeichnen geht schnell weiter, ohne Töne.",
            "Zeichnen gestoppt. SENDEN ist wieder da.",
        };
        QCOMPARE(announcements(*form), expected);
        QCOMPARE(form->windowTitle(), "Form1"); // what the eye reads stays
    }

    // While sending, where the run stands is there to read, changed at most once a second.
    void sendingProgress()
    {
        click(form->Button1);
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(descriptions(form->Edit1).size() >= 3, 10000);
        const QList<BridgeEvent> described = descriptions(form->Edit1);
        for (int i = 1; i < described.size(); ++i)
            QVERIFY2(described[i].at - described[i - 1].at >= 950,
                     qPrintable(QString("%1 ms apart").arg(described[i].at - described[i - 1].at)));
        QVERIFY(described.size() * 5 < ticks.size()); // not a tick's news
        QVERIFY(description(form->Edit1).startsWith("Bit "));

        click(form->Button3); // at the change of mode at once
        QCOMPARE(description(form->Edit1), progress(form->Edit1->text().size() - 1));
        click(form->Button1);
        QCOMPARE(description(form->Edit1), ""); // no digit yet
    }

    // The grid is a picture, named, whose description tells how much of it is drawn.
    void gridProgress()
    {
        QObject* const cells = grid();
        QVERIFY(cells);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(cells);
        QCOMPARE(accessible->role(), QAccessible::Graphic);
        QVERIFY(QAccessible::queryAccessibleInterface(form.get())->indexOfChild(accessible) >= 0);
        QCOMPARE(description(cells), "");
        click(form->Button3);
        click(form->Button6);
        waitForDrawingEnd();
        QCOMPARE(description(cells), progress(MessageLength));
        click(form->Button3); // the cells stay
        QCOMPARE(description(cells), progress(MessageLength));
        click(form->Button4);
        QCOMPARE(description(cells), ""); // erased
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        QVERIFY(ticks.wait(1000));
        click(form->Button3);
        QCOMPARE(description(cells), progress(int(ticks.size())));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
