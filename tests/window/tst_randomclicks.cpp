// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/toneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace
{

// A speaker with a Bluetooth speaker's latency: each tone is heard to its end 230 ms after it
// was asked for, while the ticks go on; STOP takes back those not yet begun. Now and then the
// user clicks as a tone is asked for: such a click is handled after the tick.
class LateSpeaker final : public TonePlayer
{
public:
    std::function<void()> clickDuringTone;
    // The cell whose tick asks for a tone; 0 for a digit.
    std::function<int()> cellOfTone;
    // Tones are heard only when hearAll() says so.
    bool held = false;
    int tones = 0;

    Ticket play(std::string_view) override
    {
        ++tones;
        if (clickDuringTone)
            clickDuringTone();
        const Ticket tone = ++last;
        sounding.push_back({tone, std::chrono::steady_clock::now(), cellOfTone ? cellOfTone() : 0});
        if (!held)
            QTimer::singleShot(Heard, this, [this, tone] { hear(tone); });
        return tone;
    }

    Ticket stop() override
    {
        const auto begun = std::chrono::steady_clock::now() - Latency;
        while (!sounding.empty() && sounding.back().asked > begun)
            sounding.pop_back();
        return sounding.empty() ? heard : sounding.back().ticket;
    }

    void hearAll()
    {
        if (!sounding.empty())
            hear(sounding.back().ticket);
    }

    int onTheirWay() const { return int(sounding.size()); }
    bool onItsWay(int cell) const
    {
        return std::any_of(sounding.begin(), sounding.end(),
                           [cell](const Sounding& s) { return s.cell == cell; });
    }

private:
    struct Sounding {
        Ticket ticket;
        std::chrono::steady_clock::time_point asked;
        int cell;
    };

    // The tone, and every one before it, unless STOP took it back. In the order asked for,
    // whichever of two timers close together fires first.
    void hear(Ticket tone)
    {
        if (std::none_of(sounding.begin(), sounding.end(),
                         [tone](const Sounding& s) { return s.ticket == tone; }))
            return;
        while (!sounding.empty() && sounding.front().ticket <= tone)
            sounding.pop_front();
        emit ended(heard = tone);
    }

    static constexpr std::chrono::milliseconds Latency{150};
    static constexpr std::chrono::milliseconds Heard = Latency + std::chrono::milliseconds(80);
    Ticket last = None, heard = None;
    std::deque<Sounding> sounding;
};

enum class Mode { Start, Sending, Stopped, Drawing, Drawn };

// What the window shows and runs at one moment, as the model checks it.
struct Seen {
    RunState state;
    int paintedCells;
    bool nextCellOnItsWay; // the tone of the first cell not yet painted
    bool drawn;            // announced so
    bool timer1, timer2;
    bool button1, button4, button6, edit1;
};

} // namespace

class TestRandomClicks : public QObject
{
    Q_OBJECT

    LateSpeaker tones;
    std::unique_ptr<TForm1> form;
    // The clicks and pauses of a seed come in the same order on any machine; the clicks during
    // tones, from a generator of their own, depend on how many ticks the pauses held.
    QRandomGenerator random;
    QRandomGenerator duringTones;
    Mode mode = Mode::Start;
    bool edit1Shown = true;
    int clicks = 0;
    int ignored = 0;
    int taken = 0;
    int missedClick = 0;

    QPushButton* button(int index) const
    {
        return std::array{form->Button1, form->Button3, form->Button4, form->Button6}[index];
    }

    // A click where the button is drawn, through the window, as the user makes it: a hidden
    // button is not there to take it. False where a button shown took no click.
    bool clickAt(QPushButton* target)
    {
        const QPoint centre = target->geometry().center();
        const bool shown = target->isVisible();
        const int before = taken;
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, centre);
        ++clicks;
        if (!shown)
            ++ignored;
        return !shown || taken > before || !target->isVisible();
    }

    // The model follows the clicks in the order the window took them: a click made while a
    // tick plays its tone may be taken while another one is on its way.
    void follow(QPushButton* clicked)
    {
        ++taken;
        if (clicked == form->Button1) {
            mode = Mode::Sending;
            edit1Shown = true;
        } else if (clicked == form->Button3) {
            mode = Mode::Stopped;
        } else {
            mode = Mode::Drawing;
            edit1Shown = false;
        }
    }

    // In the event loop, so that the timers tick at their own pace meanwhile.
    static void pause(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QByteArray checkInvariants()
    {
        if (missedClick)
            return "a button shown took no click (click " + QByteArray::number(missedClick) + ")";
        return faultIn(seen());
    }

    Seen seen() const
    {
        const TransmissionController& controller = form->controller();
        return {controller.state(),
                controller.paintedCells(),
                tones.onItsWay(controller.paintedCells() + 1),
                controller.mode() == TransmissionController::Mode::Drawn,
                form->Timer1->isActive(),
                form->Timer2->isActive(),
                form->Button1->isVisible(),
                form->Button4->isVisible(),
                form->Button6->isVisible(),
                form->Edit1->isVisible()};
    }

    QByteArray faultIn(const Seen& seen)
    {
        const RunState& s = seen.state;
        const QByteArray cells = QByteArray::number(seen.paintedCells) + " of " +
                                 QByteArray::number(MessageLength) + " cells";
        // A drawing ends by itself only after the tick that painted its last cell. Its timer
        // stops at the last bit; the cells not yet painted wait behind the tone of the first
        // of them, still on its way, silent ones too where the drawing went on fast.
        const bool lastCellsToCome = mode == Mode::Drawing && !seen.timer2 &&
                                     seen.paintedCells < MessageLength && seen.nextCellOnItsWay;
        if (mode == Mode::Drawing && !seen.timer2 && !lastCellsToCome) {
            if (seen.paintedCells != MessageLength)
                return "the drawing ended after " + cells;
            mode = Mode::Drawn;
        }
        if (seen.drawn != (mode == Mode::Drawn))
            return (seen.drawn ? "announced drawn after " : "not announced drawn after ") + cells;
        const bool sendingEnded = mode == Mode::Sending && !seen.timer1;
        if (seen.timer1 && seen.timer2)
            return "both timers on";
        if (s.BitPos < 0 || s.BitPos > MessageLength)
            return "BitPos out of the message";
        if (mode == Mode::Drawing) {
            if (s.BitPos != (s.GridRow - 1) * GridColumns + s.GridCol)
                return "cell and bit apart";
        } else if (s.GridCol != 0 || s.GridRow != 1) {
            return "grid not reset";
        }
        if (sendingEnded && s.BitPos != 0)
            return "sending ended but not reset";
        const bool drawingButtons =
            mode == Mode::Stopped || mode == Mode::Drawing || mode == Mode::Drawn;
        const bool button1 = mode != Mode::Drawing && mode != Mode::Drawn;
        if (seen.button1 != button1 || seen.button4 != drawingButtons ||
            seen.button6 != drawingButtons || seen.edit1 != edit1Shown)
            return QByteArray("controls shown wrong (SENDEN, drawing buttons, echo field: ") +
                   (seen.button1 ? "shown" : "hidden") + ", " +
                   (seen.button4 ? "shown" : "hidden") + ", " + (seen.edit1 ? "shown" : "hidden") +
                   " in mode " + QByteArray::number(int(mode)) + ")";
        if (seen.timer1 != (mode == Mode::Sending && !sendingEnded) ||
            seen.timer2 != (mode == Mode::Drawing && !lastCellsToCome))
            return "timers wrong";
        return {};
    }

private slots:
    void init()
    {
        const auto seed = qEnvironmentVariableIsSet("MORVEND_SEED")
                              ? qEnvironmentVariable("MORVEND_SEED").toUInt()
                              : QRandomGenerator::global()->generate();
        random.seed(seed);
        duringTones.seed(random.generate());
        qInfo("seed %u (set MORVEND_SEED to repeat)", seed);
        form = std::make_unique<TForm1>(tones);
        tones.cellOfTone = [this] {
            return form->Timer2->isActive() ? form->controller().state().BitPos : 0;
        };
        for (QPushButton* b : {form->Button1, form->Button3, form->Button4, form->Button6})
            connect(b, &QPushButton::clicked, this, [this, b] { follow(b); });
        form->show(); // restored, every button within the window
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        tones.clickDuringTone = nullptr;
        tones.cellOfTone = nullptr;
        tones.held = false;
        form.reset();
    }

    void longRandomOrders()
    {
        tones.clickDuringTone = [this] {
            if (duringTones.bounded(8) == 0)
                QTimer::singleShot(0, form.get(), [this, b = button(duringTones.bounded(4))] {
                    if (!clickAt(b))
                        missedClick = clicks;
                });
        };
        for (int i = 0; i < 150; ++i) {
            QVERIFY2(clickAt(button(random.bounded(4))),
                     "a button shown took no click: click " + QByteArray::number(clicks));
            const QByteArray fault = checkInvariants();
            QVERIFY2(fault.isEmpty(), fault + " after click " + QByteArray::number(clicks));
            // Mostly short pauses, now and then long enough for a fast drawing to end.
            pause(random.bounded(12) == 0 ? 2100 : random.bounded(120));
            const QByteArray later = checkInvariants();
            QVERIFY2(later.isEmpty(),
                     later + " after the pause after click " + QByteArray::number(clicks));
        }
        qInfo("%d clicks, %d on hidden buttons, %d tones", clicks, ignored, tones.tones);
        QVERIFY(ignored > 0);

        // ENDE still ends it, and no tick follows.
        tones.clickDuringTone = nullptr;
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                          form->Button2->geometry().center());
        QVERIFY(!form->isVisible());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->Timer2->isActive());
    }

    // The model itself: a fast drawing that has ended, seen as it is and with fewer cells
    // painted, as a drawing that stopped early or was announced drawn too soon would leave it.
    void modelCatchesAnEarlyEnd_data()
    {
        QTest::addColumn<int>("cells");
        QTest::addColumn<bool>("nextCellOnItsWay");
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("after 10 cells")
            << 10 << false << QByteArray("the drawing ended after 10 of 1679 cells");
        QTest::newRow("one cell short") << MessageLength - 1 << false
                                        << QByteArray("the drawing ended after 1678 of 1679 cells");
        QTest::newRow("announced drawn, the last cells behind a tone")
            << MessageLength - 8 << true << QByteArray("announced drawn after 1671 of 1679 cells");
        QTest::newRow("every cell") << MessageLength << false << QByteArray();
    }

    void modelCatchesAnEarlyEnd()
    {
        QFETCH(int, cells);
        QFETCH(bool, nextCellOnItsWay);
        QFETCH(QByteArray, fault);
        QVERIFY(clickAt(form->Button3));
        QVERIFY(clickAt(form->Button6));
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        while (form->Timer2->isActive())
            QVERIFY(ticks.wait(1000));
        Seen ended = seen();
        QCOMPARE(ended.paintedCells, MessageLength);
        QVERIFY(ended.drawn);
        ended.paintedCells = cells;
        ended.nextCellOnItsWay = nextCellOnItsWay;
        QCOMPARE(faultIn(ended), fault);
        QCOMPARE(mode, fault.isEmpty() ? Mode::Drawn : Mode::Drawing);
    }

    // A drawing that went on fast just after a slow cell: its timer stops with the last cell
    // while that cell's tone is still on its way, and the silent cells after it wait with it.
    // They appear when it has been heard, and only then is the drawing announced drawn.
    void lastCellsBehindATone()
    {
        QVERIFY(clickAt(form->Button3));
        QVERIFY(clickAt(form->Button6));
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        // The slow cell well before the last, however many ticks come before the click is taken.
        while (form->controller().state().BitPos < MessageLength - 40)
            QVERIFY(ticks.wait(1000));
        tones.held = true;
        QVERIFY(clickAt(form->Button4));
        const int tonesBefore = tones.tones;
        while (tones.tones == tonesBefore)
            QVERIFY(ticks.wait(1000));
        const int slowCell = form->controller().state().BitPos;
        QVERIFY(clickAt(form->Button6));
        while (form->Timer2->isActive())
            QVERIFY(ticks.wait(1000));

        QCOMPARE(form->controller().paintedCells(), slowCell - 1);
        QVERIFY(slowCell < MessageLength); // silent cells after it
        QByteArray fault = checkInvariants();
        QVERIFY2(fault.isEmpty(), fault);

        tones.hearAll();
        QCOMPARE(form->controller().paintedCells(), MessageLength);
        fault = checkInvariants();
        QVERIFY2(fault.isEmpty(), fault);
        QCOMPARE(mode, Mode::Drawn);
    }
};

QTEST_MAIN(TestRandomClicks)
#include "tst_randomclicks.moc"
