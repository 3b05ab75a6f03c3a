// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/toneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{

// Positions and sizes as designed, in pixels of a screen of 120 pixels per inch.
struct DesignBox {
    int left, top, width, height;
};

} // namespace

Q_DECLARE_METATYPE(DesignBox)

namespace
{

constexpr QRgb Gray = qRgb(128, 128, 128);
constexpr QRgb Silver = qRgb(192, 192, 192);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb White = qRgb(255, 255, 255);

// Top left corner of a cell in device pixels of the window.
QPoint cellCorner(int column, int row, QPoint offset)
{
    return QPoint(380 + 8 * column, 64 + 8 * row) + offset;
}

} // namespace

class TestUnit1 : public QObject
{
    Q_OBJECT

    SilentTonePlayer tones;
    std::unique_ptr<TForm1> form;
    QImage blank;       // the window before anything ran, rendered
    QImage blankScreen; // and as the screen showed it

    qreal ratio() const { return form->devicePixelRatioF(); }
    QPoint offset() const { return {form->GridOffsetX, form->GridOffsetY}; }

    void click(QPushButton* button)
    {
        QVERIFY2(button->isVisible(), qPrintable(button->text() + " is hidden"));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // In the event loop, not in QTRY's polling, which sleeps between rounds.
    void waitForDrawingEnd()
    {
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        while (form->Timer2->isActive())
            QVERIFY(ticks.wait(1000));
    }

    void drawFast()
    {
        click(form->Button3);
        click(form->Button6);
        waitForDrawingEnd();
    }

    QImage grabbed() const { return form->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // What the screen shows: the window's backing store, after the partial repaints of the run.
    QImage onScreen() const
    {
        QImage image = form->screen()->grabWindow(form->winId()).toImage();
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // Every cell as painted on the window: all 49 pixels of one colour, black or white, and
    // between the cells the window as it was before.
    void checkGrid(const QImage& image, const QImage& before) const
    {
        for (int position = 1; position <= MessageLength; ++position) {
            const GridPlace place = gridPlaceOf(position);
            const QPoint corner = cellCorner(place.column, place.row, offset());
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
                QCOMPARE(image.pixel(corner + gap), before.pixel(corner + gap));
        }
    }

    QRect gridArea() const
    {
        return {cellCorner(1, 1, offset()) - QPoint(1, 1),
                cellCorner(23, 73, offset()) + QPoint(7, 7)};
    }

    void checkGridErased(const QImage& image, const QImage& before) const
    {
        const QRect grid = gridArea();
        QCOMPARE(image.copy(grid), before.copy(grid));
    }

private slots:
    void init()
    {
        form = std::make_unique<TForm1>(tones);
        // Large enough for the whole grid on every scale; the offscreen screen is small.
        form->resize(1000, 720);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        blank = grabbed();
        blankScreen = onScreen();
    }

    void cleanup() { form.reset(); }

    void window()
    {
        QCOMPARE(form->windowTitle(), "Form1");
        QVERIFY(!form->windowIcon().isNull());
        QCOMPARE(form->windowIcon().availableSizes().value(0), QSize(32, 32));
        const QImage image = grabbed();
        QCOMPARE(image.pixel(QPoint(4, 4) * ratio()), Gray);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<DesignBox>("box");
        QTest::newRow("Label1") << "Label1" << DesignBox{41, 32, 381, 26};
        QTest::newRow("Image1") << "Image1" << DesignBox{41, 89, 376, 376};
        QTest::newRow("Edit1") << "Edit1" << DesignBox{424, 144, 737, 46};
        QTest::newRow("Button1") << "Button1" << DesignBox{48, 585, 353, 24};
        QTest::newRow("Button2") << "Button2" << DesignBox{48, 649, 353, 24};
        QTest::newRow("Button3") << "Button3" << DesignBox{48, 617, 353, 24};
        QTest::newRow("Button4") << "Button4" << DesignBox{48, 552, 185, 25};
        QTest::newRow("Button6") << "Button6" << DesignBox{240, 552, 161, 25};
    }

    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(DesignBox, box);
        const QWidget* control = controlNamed(name);
        QVERIFY(control);
        // Device pixels: the design's 120 per inch scaled to this screen.
        const qreal scale = ratio() * 96 / 120;
        const QRectF device(QPointF(control->geometry().topLeft()) * ratio(),
                            QSizeF(control->geometry().size()) * ratio());
        QVERIFY2(qAbs(device.left() - box.left * scale) <= 1, qPrintable(toText(device)));
        QVERIFY2(qAbs(device.top() - box.top * scale) <= 1, qPrintable(toText(device)));
        QVERIFY2(qAbs(device.width() - box.width * scale) <= 1, qPrintable(toText(device)));
        QVERIFY2(qAbs(device.height() - box.height * scale) <= 1, qPrintable(toText(device)));
    }

    void looks()
    {
        QCOMPARE(form->Label1->text(), "        Die Morvend Botschaft von 1974  ");
        QCOMPARE(form->Button1->text(), "SENDEN");
        QCOMPARE(form->Button2->text(), "ENDE");
        QCOMPARE(form->Button3->text(), "STOP");
        QCOMPARE(form->Button4->text(), "Rechteck ( 23 x 73 = 1679 )");
        QCOMPARE(form->Button6->text(), "Rechteck schnell");
        QVERIFY(form->Image1->hasScaledContents());
        QCOMPARE(form->Image1->pixmap().size(), QSize(945, 749));
        QVERIFY(!form->Edit1->hasFrame());
        QVERIFY(form->Edit1->text().isEmpty());

        const QImage image = grabbed();
        // The label's leading spaces show its silver background; the empty field is invisible.
        QCOMPARE(
            image.pixel(
                QPointF(QPointF(form->Label1->geometry().topLeft()) + QPointF(4, 8)).toPoint() *
                ratio()),
            Silver);
        // The photograph fills its box: sky at the top, grass at the bottom.
        const QRect photo = form->Image1->geometry();
        const QColor sky = image.pixelColor((photo.topLeft() + QPoint(8, 8)) * ratio());
        const QColor grass = image.pixelColor((photo.bottomRight() - QPoint(8, 8)) * ratio());
        QVERIFY2(sky.blue() > sky.red() && sky.blue() > sky.green(), qPrintable(sky.name()));
        QVERIFY2(grass.green() > grass.red() && grass.green() > grass.blue(),
                 qPrintable(grass.name()));
        const QRect edit = form->Edit1->geometry();
        QCOMPARE(image.pixel((edit.center()) * ratio()), Gray);
        QCOMPARE(form->Edit1->palette().color(QPalette::Text).rgb(), White);
    }

    void fonts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points"); // character height in pixels at 120 per inch * 72 / 120
        QTest::newRow("window font") << "Button1"
                                     << "Liberation Sans" << 7.8;
        QTest::newRow("title") << "Label1"
                               << "Liberation Sans" << 13.8;
        QTest::newRow("echo field") << "Edit1"
                                    << "Liberation Mono" << 22.8;
    }

    void fonts()
    {
        QFETCH(QString, name);
        QFETCH(QString, family);
        QFETCH(double, points);
        const QWidget* control = controlNamed(name);
        QCOMPARE(QFontInfo(control->font()).family(), family);
        QCOMPARE(control->font().pointSizeF(), points);
    }

    void gridOffsets()
    {
        // Any screen finer than 96 pixels per inch shifts the grid by the same fixed amount.
        const QPoint expected = ratio() > 1 ? QPoint(48, 16) : QPoint(0, 0);
        QCOMPARE(offset(), expected);
        // Up to the design's resolution no control reaches into the grid; above it the title
        // and the photograph, which grow with the screen, lie under the fixed grid.
        if (ratio() <= 1.25) {
            const QRect grid = gridArea();
            QImage gray(grid.size(), QImage::Format_RGB32);
            gray.fill(Gray);
            gray.setDevicePixelRatio(ratio());
            QCOMPARE(blank.copy(grid), gray);
        }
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
        waitForDrawingEnd();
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

    void fastDrawingPaintsTheMessage()
    {
        drawFast();
        checkGrid(onScreen(), blankScreen);
        checkGrid(grabbed(), blank);
    }

    void cellsSurviveRepaints()
    {
        drawFast();
        form->hide();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->resize(form->size() + QSize(10, 10));
        form->repaint();
        checkGrid(onScreen(), blankScreen);
        checkGrid(grabbed(), blank);
    }

    void newRunsErase_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("SENDEN") << "Button1";
        QTest::newRow("Rechteck ( 23 x 73 = 1679 )") << "Button4";
        QTest::newRow("Rechteck schnell") << "Button6";
    }

    void newRunsErase()
    {
        QFETCH(QString, button);
        drawFast();
        click(form->Button3);
        checkGrid(grabbed(), blank); // STOP keeps the cells
        click(qobject_cast<QPushButton*>(controlNamed(button)));
        checkGridErased(onScreen(), blankScreen);
    }

    void stopDuringDrawingKeepsCells()
    {
        click(form->Button3);
        click(form->Button6);
        QTRY_VERIFY(form->controller().state().BitPos >= 30);
        click(form->Button3);
        const int drawn = 30;
        const QImage image = grabbed();
        for (int position = 1; position <= drawn; ++position) {
            const GridPlace place = gridPlaceOf(position);
            const QRgb expected = MessageBits[position - 1] == '1' ? Black : White;
            QCOMPARE(image.pixel(cellCorner(place.column, place.row, offset()) + QPoint(3, 3)),
                     expected);
        }
        QVERIFY(!form->Edit1->isVisible());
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
        click(qobject_cast<QPushButton*>(controlNamed(start)));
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

private:
    QWidget* controlNamed(const QString& name) const
    {
        const QList<QWidget*> all{form->Label1,  form->Image1,  form->Edit1,   form->Button1,
                                  form->Button2, form->Button3, form->Button4, form->Button6};
        const QStringList names{"Label1",  "Image1",  "Edit1",   "Button1",
                                "Button2", "Button3", "Button4", "Button6"};
        return all.value(names.indexOf(name));
    }

    static QString toText(const QRectF& r)
    {
        return QString("device %1,%2 %3x%4")
            .arg(r.left())
            .arg(r.top())
            .arg(r.width())
            .arg(r.height());
    }
};

QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
