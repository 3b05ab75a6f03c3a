// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/toneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"
#include "window/cellpainter.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{

// Positions and sizes as designed, in pixels of a screen of 120 pixels per inch.
struct DesignBox {
    int left, top, width, height;
};

constexpr QRgb Gray = qRgb(128, 128, 128);
constexpr QRgb Silver = qRgb(192, 192, 192);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb White = qRgb(255, 255, 255);

constexpr auto Caption = "        Die Morvend Botschaft von 1974  ";
constexpr DesignBox Form1Box{9, 118, 1203, 738};

struct Placed {
    const char* name;
    DesignBox box;
};

// Label1 is sized to its text; its left and top are the design's.
constexpr Placed Controls[] = {
    {"Label1", {41, 32, 381, 26}},   {"Image1", {41, 89, 376, 376}},
    {"Edit1", {424, 144, 737, 46}},  {"Button1", {48, 585, 353, 24}},
    {"Button2", {48, 649, 353, 24}}, {"Button3", {48, 617, 353, 24}},
    {"Button4", {48, 552, 185, 25}}, {"Button6", {240, 552, 161, 25}},
};

QWidget* controlNamed(const TForm1& form, const QString& name)
{
    const QList<QWidget*> all{form.Label1,  form.Image1,  form.Edit1,   form.Button1,
                              form.Button2, form.Button3, form.Button4, form.Button6};
    const QStringList names{"Label1",  "Image1",  "Edit1",   "Button1",
                            "Button2", "Button3", "Button4", "Button6"};
    return all.value(names.indexOf(name));
}

qreal ratio(const QWidget& form)
{
    return form.devicePixelRatioF();
}

qreal pixelsPerInch(const QWidget& form)
{
    return form.logicalDpiX() * ratio(form);
}

// Device pixels per design pixel: the design grows with the screen up to its 120 pixels per
// inch and no further.
qreal designScale(const QWidget& form)
{
    return std::min(pixelsPerInch(form), 120.0) / 120.0;
}

QPoint offset(const TForm1& form)
{
    return {form.GridOffsetX, form.GridOffsetY};
}

QRectF deviceRect(const QWidget& widget, const QRect& logical)
{
    return {QPointF(logical.topLeft()) * ratio(widget), QSizeF(logical.size()) * ratio(widget)};
}

// Top left corner of a cell in device pixels of the window.
QPoint cellCorner(int column, int row, QPoint offset)
{
    return QPoint(380 + 8 * column, 64 + 8 * row) + offset;
}

QRect gridArea(QPoint offset)
{
    return {cellCorner(1, 1, offset) - QPoint(1, 1), cellCorner(23, 73, offset) + QPoint(7, 7)};
}

QString toText(const QRectF& r)
{
    return QString("device %1,%2 %3x%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
}

// Where a control departs from the scaling rule by more than a device pixel; empty if nowhere.
QString placeFault(const TForm1& form, const Placed& placed)
{
    const QWidget* control = controlNamed(form, placed.name);
    const qreal scale = designScale(form);
    const QRectF device = deviceRect(form, control->geometry());
    const DesignBox& box = placed.box;
    const bool sizedToText = control == form.Label1;
    const bool right = qAbs(device.left() - box.left * scale) <= 1 &&
                       qAbs(device.top() - box.top * scale) <= 1 &&
                       (sizedToText || (qAbs(device.width() - box.width * scale) <= 1 &&
                                        qAbs(device.height() - box.height * scale) <= 1));
    return right ? QString() : QString("%1 at %2").arg(placed.name, toText(device));
}

QString placeFaults(const TForm1& form)
{
    QStringList faults;
    for (const Placed& placed : Controls)
        faults << placeFault(form, placed);
    faults.removeAll(QString());
    return faults.join("; ");
}

QImage grabbed(TForm1& form)
{
    return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the screen shows: the window's backing store, after the partial repaints of a run.
QImage onScreen(TForm1& form)
{
    const auto* image = dynamic_cast<const QImage*>(form.backingStore()->paintDevice());
    return image ? image->convertToFormat(QImage::Format_RGB32) : QImage();
}

// The paints that a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }

    QList<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// A platform that loses every frame that it is asked for.
class FrameEater : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::UpdateRequest;
    }
};

// Looks at the screen while each tone plays.
class WatchingTonePlayer final : public TonePlayer
{
public:
    std::function<void()> duringTone;
    // Heard at once, as a tone that cannot be played: its cell is painted right after the tick.
    Ticket play(std::string_view) override
    {
        duringTone();
        return None;
    }
    Ticket stop() override { return None; }
};

// Room for every control and the whole grid in device pixels: the offscreen screen is small,
// and the unscaled grid reaches below the restored window on a screen of 96 pixels per inch.
void fitForChecks(TForm1& form)
{
    form.resize((QSizeF(1210, 745) / ratio(form)).toSize() + QSize(1, 1));
}

// The rightmost device pixel column of a caption's ink on silver, or -1.
int inkRight(const QImage& image, const QRect& area)
{
    for (int x = area.right(); x >= area.left(); --x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixel(x, y) != Silver)
                return x;
    return -1;
}

} // namespace

class TestUnit1 : public QObject
{
    Q_OBJECT

    SilentTonePlayer tones;
    std::unique_ptr<TForm1> form;
    QImage blank; // the window before anything ran, rendered

    void click(QPushButton* button)
    {
        QVERIFY2(button->isVisible(), qPrintable(button->text() + " is hidden"));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // In the event loop, not in QTRY's polling, which sleeps between rounds.
    static void waitForDrawingEnd(TForm1& window)
    {
        QSignalSpy ticks(window.Timer2, &QTimer::timeout);
        while (window.Timer2->isActive())
            QVERIFY(ticks.wait(1000));
    }

    static void drawFast(TForm1& window)
    {
        QTest::mouseClick(window.Button3, Qt::LeftButton);
        QTest::mouseClick(window.Button6, Qt::LeftButton);
        waitForDrawingEnd(window);
    }

    // The screen shows the grid as the window paints it: the cells of the last ticks come with
    // the display's next frame.
    static bool screenCaughtUp(TForm1& window)
    {
        const QRect grid = gridArea(offset(window));
        QImage painted = grabbed(window).copy(grid);
        const QImage shown = onScreen(window).copy(grid);
        painted.setDevicePixelRatio(shown.devicePixelRatio());
        return shown == painted;
    }

    static void waitForFrame(TForm1& window)
    {
        QVERIFY2(QTest::qWaitFor([&] { return screenCaughtUp(window); }),
                 "the screen never showed the cells painted");
    }

    static bool shownOnScreen(TForm1& window, int column, int row)
    {
        const QPoint inside = cellCorner(column, row, offset(window)) + QPoint(3, 3);
        return onScreen(window).pixel(inside) != Gray;
    }

    // Every cell as painted on the window: all 49 pixels of one colour, black or white, and
    // between the cells the window's gray, since nothing else lies under the grid.
    static void checkGrid(const QImage& image, QPoint offset)
    {
        QVERIFY(image.rect().contains(gridArea(offset)));
        for (int position = 1; position <= MessageLength; ++position) {
            const GridPlace place = gridPlaceOf(position);
            const QPoint corner = cellCorner(place.column, place.row, offset);
            const QRgb expected = MessageBits[position - 1] == '1' ? Black : White;
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 7; ++x)
                    QVERIFY2(image.pixel(corner + QPoint(x, y)) == expected,
                             qPrintable(QString("cell %1 (column %2, row %3) at %4,%5")
                                            .arg(position)
                                            .arg(place.column)
                                            .arg(place.row)
                                            .arg(x)
                                            .arg(y)));
            // One pixel to the right neighbour and to the cell below.
            for (const QPoint gap : {QPoint(7, 3), QPoint(3, 7), QPoint(-1, 3), QPoint(3, -1)})
                QVERIFY2(image.pixel(corner + gap) == Gray,
                         qPrintable(QString("gap beside cell %1").arg(position)));
        }
    }

    static void checkGridErased(const QImage& image, QPoint offset)
    {
        const QRect grid = gridArea(offset);
        QImage gray(grid.size(), QImage::Format_RGB32);
        gray.fill(Gray);
        gray.setDevicePixelRatio(image.devicePixelRatio());
        QCOMPARE(image.copy(grid), gray);
    }

    // The buttons that the controller shows and hides, with Edit1.
    QList<QWidget*> hiddenControls() const
    {
        QList<QWidget*> hidden;
        for (QWidget* control :
             QList<QWidget*>{form->Button1, form->Button4, form->Button6, form->Edit1})
            if (!control->isVisible())
                hidden << control;
        return hidden;
    }

private slots:
    void init()
    {
        form = std::make_unique<TForm1>(tones);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        fitForChecks(*form);
        blank = grabbed(*form);
    }

    void cleanup() { form.reset(); }

    void window()
    {
        QCOMPARE(form->windowTitle(), "Form1");
        QVERIFY(!form->windowIcon().isNull());
        QCOMPARE(form->windowIcon().availableSizes().value(0), QSize(32, 32));
        QCOMPARE(blank.pixel(QPoint(4, 4) * ratio(*form)), Gray);
    }

    void geometry_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(Controls)); ++i)
            QTest::newRow(Controls[i].name) << i;
    }

    void geometry()
    {
        QFETCH(int, index);
        const QString fault = placeFault(*form, Controls[index]);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void restoredFrame_data()
    {
        QTest::addColumn<bool>("maximizedFirst");
        QTest::newRow("shown restored") << false;
        QTest::newRow("restored after maximized") << true;
    }

    // The outer frame, not the client area, at the design's place and size.
    void restoredFrame()
    {
        QFETCH(bool, maximizedFirst);
        TForm1 restored(tones);
        if (maximizedFirst) {
            restored.showMaximized();
            QVERIFY(QTest::qWaitForWindowExposed(&restored));
            QVERIFY(restored.isMaximized());
            restored.showNormal();
        } else {
            restored.show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&restored));
        QVERIFY(!restored.isMaximized());
        const QRect frame = restored.frameGeometry();
        QVERIFY2(frame.size() != restored.size(), "the platform frames its windows");
        const QRectF device = deviceRect(restored, frame);
        const qreal scale = designScale(restored);
        const QRectF expected(Form1Box.left * scale, Form1Box.top * scale, Form1Box.width * scale,
                              Form1Box.height * scale);
        for (const qreal error :
             {device.left() - expected.left(), device.top() - expected.top(),
              device.width() - expected.width(), device.height() - expected.height()})
            QVERIFY2(qAbs(error) <= 1, qPrintable(toText(device)));
    }

    void looks()
    {
        QCOMPARE(form->Label1->text(), Caption);
        QCOMPARE(form->Button1->text(), "SENDEN");
        QCOMPARE(form->Button2->text(), "ENDE");
        QCOMPARE(form->Button3->text(), "STOP");
        QCOMPARE(form->Button4->text(), "Rechteck ( 23 x 73 = 1679 )");
        QCOMPARE(form->Button6->text(), "Rechteck schnell");
        QVERIFY(form->Image1->hasScaledContents());
        QCOMPARE(form->Image1->pixmap().size(), QSize(945, 749));
        QVERIFY(!form->Edit1->hasFrame());
        QVERIFY(form->Edit1->text().isEmpty());

        const qreal r = ratio(*form);
        // The label's leading spaces show its silver background; the empty field is invisible.
        const QPointF label = QPointF(form->Label1->geometry().topLeft()) + QPointF(4, 8);
        QCOMPARE(blank.pixel((label * r).toPoint()), Silver);
        // The photograph fills its box: sky at the top, grass at the bottom.
        const QRect photo = form->Image1->geometry();
        const QColor sky = blank.pixelColor((photo.topLeft() + QPoint(8, 8)) * r);
        const QColor grass = blank.pixelColor((photo.bottomRight() - QPoint(8, 8)) * r);
        QVERIFY2(sky.blue() > sky.red() && sky.blue() > sky.green(), qPrintable(sky.name()));
        QVERIFY2(grass.green() > grass.red() && grass.green() > grass.blue(),
                 qPrintable(grass.name()));
        const QRect edit = form->Edit1->geometry();
        QCOMPARE(blank.pixel((edit.center()) * r), Gray);
        QCOMPARE(form->Edit1->palette().color(QPalette::Text).rgb(), White);
    }

    void fonts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixels"); // character height at 120 pixels per inch
        QTest::newRow("window font") << "Button1"
                                     << "Liberation Sans" << 13;
        QTest::newRow("title") << "Label1"
                               << "Liberation Sans" << 23;
        QTest::newRow("echo field") << "Edit1"
                                    << "Liberation Mono" << 38;
    }

    // Fonts scale by the controls' rule, whatever the logical resolution.
    void fonts()
    {
        QFETCH(QString, name);
        QFETCH(QString, family);
        QFETCH(int, pixels);
        const QFontInfo font(controlNamed(*form, name)->font());
        QCOMPARE(font.family(), family);
        const qreal device = font.pixelSize() * ratio(*form);
        const qreal expected = pixels * designScale(*form);
        // Qt's fonts come in whole logical pixels: the nearest one.
        QVERIFY2(qAbs(device - expected) <= ratio(*form) / 2 + 1e-9,
                 qPrintable(QString("%1 device pixels for %2").arg(device).arg(expected)));
    }

    // With any font: a label as wide as its text, trailing spaces included, the whole caption
    // drawn on its silver.
    void captionWhole()
    {
        const QFont font = form->Label1->font();
        const QString family = qEnvironmentVariable("MORVEND_TEST_FONT"); // from the test's fonts
        if (!family.isEmpty())
            QCOMPARE(QFontInfo(font).family(), family);
        const qreal r = ratio(*form);
        const QRect label = form->Label1->geometry();
        const QFontMetricsF metrics(font, form->Label1);
        QVERIFY(label.width() >= metrics.horizontalAdvance(Caption));
        QVERIFY(label.height() >= metrics.height());

        // The caption drawn alone, with room to spare, where the label draws it.
        QImage alone((QSizeF(label.width() * 2, label.height()) * r).toSize(),
                     QImage::Format_RGB32);
        alone.setDevicePixelRatio(r);
        alone.fill(Silver);
        QPainter painter(&alone);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, label.width() * 2, label.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, Caption);
        painter.end();
        const int wholeRight = inkRight(alone, alone.rect());
        QVERIFY(wholeRight > 0);

        // The device pixels that the label covers whole.
        const QRectF device = deviceRect(*form, label);
        const QRect inside(QPoint(qCeil(device.left()), qCeil(device.top())),
                           QPoint(qFloor(device.right()) - 1, qFloor(device.bottom()) - 1));
        const qreal shownRight = inkRight(blank, inside) - device.left();
        QVERIFY2(qAbs(shownRight - wholeRight) <= 1,
                 qPrintable(QString("ink to %1 of %2").arg(shownRight).arg(wholeRight)));
        QCOMPARE(blank.pixel(inside.topLeft() + QPoint(2, 2)), Silver);
        QCOMPARE(blank.pixel(inside.bottomRight() - QPoint(2, 2)), Silver); // trailing spaces
        QCOMPARE(blank.pixel(inside.topRight() + QPoint(3, 2)), Gray);
        qInfo("caption in %s, %g device pixels wide", qPrintable(QFontInfo(font).family()),
              device.width());
    }

    void gridOffsets()
    {
        // Any screen finer than 96 pixels per inch shifts the grid by the same fixed amount.
        const QPoint expected = pixelsPerInch(*form) > 96 ? QPoint(48, 16) : QPoint(0, 0);
        QCOMPARE(offset(*form), expected);
    }

    // The photograph and the controls lie clear of the grid, whose place is fixed; the echo
    // field, designed over it, is empty until a sending run and hidden during drawings.
    void gridClearOfControls()
    {
        checkGridErased(blank, offset(*form));
        drawFast(*form);
        const QRect grid = gridArea(offset(*form));
        for (const Placed& placed : Controls) {
            const QWidget* control = controlNamed(*form, placed.name);
            if (control->isVisible())
                QVERIFY2(!deviceRect(*form, control->geometry()).intersects(grid), placed.name);
        }
        QVERIFY(form->Image1->isVisible());
    }

    void tabOrder()
    {
        click(form->Button3); // shows the drawing buttons
        QList<QWidget*> chain;
        QWidget* w = form->Button1;
        do {
            if (w->focusPolicy() & Qt::TabFocus && w->isVisible())
                chain << w;
            w = w->nextInFocusChain();
        } while (w != form->Button1);
        const QList<QWidget*> expected{form->Button1, form->Button2, form->Edit1,
                                       form->Button3, form->Button4, form->Button6};
        QCOMPARE(chain, expected);
    }

    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("Return on SENDEN") << "Button1" << int(Qt::Key_Return);
        QTest::newRow("Enter on SENDEN") << "Button1" << int(Qt::Key_Enter);
        QTest::newRow("Space on SENDEN") << "Button1" << int(Qt::Key_Space);
        QTest::newRow("Return on STOP") << "Button3" << int(Qt::Key_Return);
        QTest::newRow("Enter on Rechteck schnell") << "Button6" << int(Qt::Key_Enter);
    }

    void keysPressTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        click(form->Button3); // shows the drawing buttons
        auto* target = qobject_cast<QPushButton*>(controlNamed(*form, button));
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        QSignalSpy clicked(target, &QPushButton::clicked);
        QTest::keyClick(form->windowHandle(), Qt::Key(key));
        QCOMPARE(clicked.count(), 1);
    }

    // What a screen reader or switch access offers cannot operate a control that is not there.
    void hiddenControlsCannotBeOperated()
    {
        QList<std::shared_ptr<QSignalSpy>> clicks;
        for (QPushButton* button : {form->Button1, form->Button4, form->Button6})
            clicks << std::make_shared<QSignalSpy>(button, &QPushButton::clicked);
        const auto count = [&] {
            QList<qsizetype> counts;
            for (const auto& spy : clicks)
                counts << spy->count();
            return counts;
        };
        const auto operateHidden = [&](const char* mode) {
            const QList<QWidget*> hidden = hiddenControls();
            QVERIFY2(!hidden.isEmpty(), mode);
            QWidget* const focus = QApplication::focusWidget();
            const QList<qsizetype> before = count();
            for (QWidget* control : hidden) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
                QVERIFY2(accessible->state().invisible && accessible->state().disabled, mode);
                QAccessibleActionInterface* actions = accessible->actionInterface();
                QVERIFY(actions);
                QVERIFY2(actions->actionNames().isEmpty(), mode);
                for (const QString& action : {QAccessibleActionInterface::pressAction(),
                                              QAccessibleActionInterface::setFocusAction(),
                                              QAccessibleActionInterface::toggleAction()})
                    actions->doAction(action);
                if (auto* button = qobject_cast<QPushButton*>(control))
                    QVERIFY2(!button->isDown(), mode);
            }
            QCOMPARE(QApplication::focusWidget(), focus);
            QVERIFY2(count() == before, mode);
        };

        operateHidden("Start");
        click(form->Button1);
        operateHidden("Sending");
        click(form->Button3);
        QVERIFY(hiddenControls().isEmpty()); // Stopped
        click(form->Button4);
        operateHidden("Drawing");
        click(form->Button6);
        waitForDrawingEnd(*form);
        operateHidden("Drawn");
        // The press action clicks 100 ms later: time enough for any that was started.
        QTest::qWait(300);
        QCOMPARE(count(), QList<qsizetype>({1, 1, 1})); // the mouse's clicks alone
        QVERIFY(form->Button4->isVisible() && !form->Button1->isVisible());
        QVERIFY(!form->Timer1->isActive() && !form->Timer2->isActive());

        // The same channel presses a button that is shown.
        QAccessibleInterface* stop = QAccessible::queryAccessibleInterface(form->Button3);
        QSignalSpy stopClicked(form->Button3, &QPushButton::clicked);
        stop->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(stopClicked.wait(1000));
        QVERIFY(form->Button1->isVisible());
    }

    void qtTextsInGerman()
    {
        const QPoint centre = form->Edit1->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre, form->Edit1->mapToGlobal(centre));
        QApplication::sendEvent(form->Edit1, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QStringList texts;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        menu->close();
        const QStringList german{"&Rückgängig\tStrg+Z",    "Wieder&herstellen\tStrg+Y",
                                 "&Ausschneiden\tStrg+X",  "&Kopieren\tStrg+C",
                                 "Einf&ügen\tStrg+V",      "Löschen",
                                 "Alles auswählen\tStrg+A"};
        QCOMPARE(texts, german);
    }

    void modes()
    {
        struct Looks {
            bool button1, drawingButtons, edit1, timer1, timer2;
        };
        const auto looks = [this] {
            return Looks{form->Button1->isVisible(), form->Button4->isVisible(),
                         form->Edit1->isVisible(), form->Timer1->isActive(),
                         form->Timer2->isActive()};
        };
        const auto check = [&](const char* mode, Looks expected) {
            const Looks actual = looks();
            QVERIFY2(actual.button1 == expected.button1 &&
                         actual.drawingButtons == expected.drawingButtons &&
                         actual.edit1 == expected.edit1 && actual.timer1 == expected.timer1 &&
                         actual.timer2 == expected.timer2 &&
                         form->Button4->isVisible() == form->Button6->isVisible() &&
                         form->Button2->isVisible() && form->Button3->isVisible(),
                     mode);
        };
        check("Start", {true, false, true, false, false});
        click(form->Button1);
        check("Sending", {true, false, true, true, false});
        QTRY_COMPARE(form->Edit1->text(), "0 ");
        click(form->Button3);
        check("Stopped", {true, true, true, false, false});
        click(form->Button4);
        check("Drawing", {false, true, false, false, true});
        click(form->Button6);
        QCOMPARE(form->Timer2->interval(), 1);
        waitForDrawingEnd(*form);
        check("Drawn", {false, true, false, false, false});
        click(form->Button3);
        check("Stopped after drawing", {true, true, false, false, false});
    }

    void echoField()
    {
        click(form->Button1);
        QCOMPARE(form->Edit1->text(), " ");
        QTRY_VERIFY_WITH_TIMEOUT(form->Edit1->text().size() >= 12, 10000);
        const QString text = form->Edit1->text();
        QString expected = " ";
        for (int position = 1; position < text.size(); ++position)
            expected.prepend(QChar(MessageBits[position - 1]));
        QCOMPARE(text, expected);
        QCOMPARE(form->Edit1->cursorPosition(), 0); // shown from its first character

        click(form->Button1); // SENDEN again starts over
        QCOMPARE(form->Edit1->text(), " ");
    }

    // Whatever the user did to the field, the next digit shows the run's digits from the first
    // character again, none of them lost or doubled.
    void echoFieldAfterTheUser_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("nothing") << QKeySequence();
        QTest::newRow("a digit typed") << QKeySequence(Qt::Key_7);
        QTest::newRow("a digit deleted") << QKeySequence(QKeySequence::Delete);
        QTest::newRow("the caret at the end") << QKeySequence(Qt::Key_End);
        QTest::newRow("all selected") << QKeySequence(QKeySequence::SelectAll);
        QTest::newRow("the last digit undone") << QKeySequence(QKeySequence::Undo);
    }

    void echoFieldAfterTheUser()
    {
        QFETCH(QKeySequence, keys);
        EchoField field(nullptr);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.showText(" ");
        field.putInFront('0');
        QCOMPARE(field.text(), "0 ");
        QTest::keySequence(&field, keys);
        field.putInFront('1');
        QCOMPARE(field.text(), "10 ");
        QCOMPARE(field.cursorPosition(), 0);
        QVERIFY(!field.hasSelectedText());
    }

    void fastDrawingPaintsTheMessage()
    {
        drawFast(*form);
        waitForFrame(*form);
        checkGrid(onScreen(*form), offset(*form));
        checkGrid(grabbed(*form), offset(*form));
    }

    void cellsSurviveRepaints_data()
    {
        QTest::addColumn<bool>("shownFirst");
        QTest::newRow("shown, then unmapped") << true;
        QTest::newRow("unmapped before the last frame") << false;
    }

    void cellsSurviveRepaints()
    {
        QFETCH(bool, shownFirst);
        drawFast(*form);
        if (shownFirst)
            waitForFrame(*form);
        form->hide();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->resize(form->size() + QSize(10, 10));
        form->repaint();
        waitForFrame(*form);
        checkGrid(onScreen(*form), offset(*form));
        checkGrid(grabbed(*form), offset(*form));
    }

    // Cells painted between two frames of the display reach the screen together, in one paint
    // with the next frame, rather than in a window's buffer each.
    void cellsWaitForTheFrame()
    {
        auto* cells = form->findChild<CellPainter*>();
        QVERIFY(cells);
        QCoreApplication::processEvents(); // whatever the window had still to paint
        const PaintCounter paints(cells);
        const QImage before = onScreen(*form);
        for (int column = 1; column <= GridColumns; ++column)
            cells->PaintCell(column, 1, true);
        QCOMPARE(onScreen(*form), before);

        QVERIFY(QTest::qWaitFor([&] { return !paints.regions.isEmpty(); }));
        for (int column = 1; column <= GridColumns; ++column)
            QVERIFY(shownOnScreen(*form, column, 1));
        QCOMPARE(paints.regions.size(), 1);
    }

    // Cells still come when the platform loses the frame they wait for.
    void cellsComeWithoutTheFrame()
    {
        auto* cells = form->findChild<CellPainter*>();
        FrameEater eater;
        cells->PaintCell(1, 1, true); // the window now takes the frames
        form->windowHandle()->installEventFilter(&eater);
        cells->PaintCell(2, 1, true);
        QVERIFY(QTest::qWaitFor([&] { return shownOnScreen(*form, 2, 1); }));
        QVERIFY(shownOnScreen(*form, 1, 1));
    }

    // A frame that the platform asks for itself, with no cell waiting, shows the whole window.
    void platformFramesShowTheWholeWindow()
    {
        QCoreApplication::processEvents();
        const PaintCounter paints(form.get());
        form->windowHandle()->requestUpdate();
        QVERIFY(QTest::qWaitFor([&] { return !paints.regions.isEmpty(); }));
        QCOMPARE(paints.regions.first().boundingRect(), form->rect());
    }

    // Tone first, then the cell, which the next frame shows well before the next tone.
    void slowDrawingShowsEachCellAfterItsTone()
    {
        WatchingTonePlayer watching;
        TForm1 window(watching);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fitForChecks(window);
        QStringList faults;
        int heard = 0;
        watching.duringTone = [&] {
            const RunState& state = window.controller().state();
            ++heard;
            if (shownOnScreen(window, state.GridCol, state.GridRow))
                faults << QString("cell %1 before its tone").arg(state.BitPos);
            if (state.GridCol > 1 && !shownOnScreen(window, state.GridCol - 1, state.GridRow))
                faults << QString("cell %1 not shown at the next tone").arg(state.BitPos - 1);
        };
        click(window.Button3);
        click(window.Button4);
        QVERIFY(QTest::qWaitFor([&] { return heard >= 4; }));
        click(window.Button3);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    void newRunsErase_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("duringDrawing");
        QTest::newRow("SENDEN") << "Button1" << false;
        QTest::newRow("Rechteck ( 23 x 73 = 1679 )") << "Button4" << false;
        QTest::newRow("Rechteck schnell") << "Button6" << false;
        // Cells of the stopped drawing still wait for their frame when the window is erased.
        QTest::newRow("Rechteck ( 23 x 73 = 1679 ), STOP during a fast drawing")
            << "Button4" << true;
    }

    void newRunsErase()
    {
        QFETCH(QString, button);
        QFETCH(bool, duringDrawing);
        if (duringDrawing) {
            click(form->Button3);
            click(form->Button6);
            QTRY_VERIFY(form->controller().state().BitPos >= 100);
        } else {
            drawFast(*form);
        }
        click(form->Button3);
        if (!duringDrawing)
            checkGrid(grabbed(*form), offset(*form)); // STOP keeps the cells
        click(qobject_cast<QPushButton*>(controlNamed(*form, button)));
        checkGridErased(onScreen(*form), offset(*form));
        // None of the erased cells comes back with a frame asked for before.
        waitForFrame(*form);
        QVERIFY(form->controller().state().BitPos < 100);
    }

    void stopDuringDrawingKeepsCells()
    {
        click(form->Button3);
        click(form->Button6);
        QTRY_VERIFY(form->controller().state().BitPos >= 30);
        click(form->Button3);
        const int drawn = 30;
        const QImage image = grabbed(*form);
        for (int position = 1; position <= drawn; ++position) {
            const GridPlace place = gridPlaceOf(position);
            const QRgb expected = MessageBits[position - 1] == '1' ? Black : White;
            QCOMPARE(image.pixel(cellCorner(place.column, place.row, offset(*form)) + QPoint(3, 3)),
                     expected);
        }
        QVERIFY(!form->Edit1->isVisible());
    }

    // On a second screen of another ratio, the window looks as if it had been made there: the
    // scaling rule, the offsets, and a drawing's cells at their new places.
    void movesBetweenScreens()
    {
        QList<QScreen*> screens = QGuiApplication::screens();
        std::sort(screens.begin(), screens.end(), [](const QScreen* a, const QScreen* b) {
            return a->devicePixelRatio() < b->devicePixelRatio();
        });
        if (screens.size() < 2 ||
            screens.first()->devicePixelRatio() == screens.last()->devicePixelRatio())
            QSKIP("needs two screens of different ratios");
        QScreen* const plain = screens.first();
        QScreen* const fine = screens.last();
        QCOMPARE(form->screen(), plain);
        drawFast(*form);
        for (QScreen* screen : {fine, plain}) {
            form->move(screen->geometry().topLeft() + QPoint(20, 20));
            QCOMPARE(form->screen(), screen);
            QCOMPARE(ratio(*form), screen->devicePixelRatio());
            fitForChecks(*form);
            // The window system repaints the moved window in the event loop.
            QTRY_COMPARE(onScreen(*form).size(), form->size() * ratio(*form));
            const QString faults = placeFaults(*form);
            QVERIFY2(faults.isEmpty(), qPrintable(faults));
            QCOMPARE(offset(*form), pixelsPerInch(*form) > 96 ? QPoint(48, 16) : QPoint());
            checkGrid(onScreen(*form), offset(*form));
            checkGrid(grabbed(*form), offset(*form));

            // To the pixel as a window made on that screen, but for the active window's focus.
            TForm1 madeThere(tones);
            madeThere.move(form->pos());
            madeThere.show();
            QVERIFY(QTest::qWaitForWindowExposed(&madeThere));
            QCOMPARE(madeThere.screen(), screen);
            // Restored at the design's place on that screen.
            const QPointF corner =
                QPointF(madeThere.frameGeometry().topLeft() - screen->geometry().topLeft()) *
                ratio(madeThere);
            const QPointF designed = QPointF(Form1Box.left, Form1Box.top) * designScale(madeThere);
            QVERIFY((corner - designed).manhattanLength() <= 2);
            madeThere.resize(form->size());
            drawFast(madeThere);
            for (TForm1* window : {form.get(), &madeThere})
                if (QWidget* focus = window->focusWidget())
                    focus->clearFocus();
            QCOMPARE(grabbed(madeThere), grabbed(*form));
        }
    }

    void closingDuringARunEndsTicks_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("sending") << "Button1";
        QTest::newRow("fast drawing") << "Button6";
    }

    void closingDuringARunEndsTicks()
    {
        QFETCH(QString, start);
        click(form->Button3);
        click(qobject_cast<QPushButton*>(controlNamed(*form, start)));
        QTimer* const timer = start == "Button1" ? form->Timer1 : form->Timer2;
        QSignalSpy ticks(timer, &QTimer::timeout);
        QVERIFY(ticks.wait(1000));
        click(form->Button2);
        QVERIFY(!form->isVisible());
        const auto ticksAtClose = ticks.count();
        QTest::qWait(400); // the timers' own pace is the point here
        QCOMPARE(ticks.count(), ticksAtClose);
    }

    // Last: ENDE during a run ends the application's event loop with status 0.
    void endeEndsTheProgram()
    {
        QTimer::singleShot(0, form.get(), [this] { click(form->Button1); });
        QTimer::singleShot(400, form.get(), [this] { click(form->Button2); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(form->controller().state().BitPos > 0);
        QVERIFY(!form->Timer1->isActive());
    }
};

QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
