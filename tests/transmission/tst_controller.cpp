// SPDX-License-Identifier: GPL-3.0-or-later
#include "transmission/controller.h"
#include "transmission/message.h"
#include "transmission/windowoperations.h"

#include <QTest>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace
{

// One cell as painted. Columns and rows count from 1: bit 1 lies at (1, 1), bit 23 at (23, 1), and
// bit 24 begins the second row at (1, 2). The defaulted comparison takes in all three members, so
// a single QCOMPARE checks place and bit together.
struct Cell {
    int column = 0;
    int row = 0;
    bool bit = false;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Records what the controller asks of the window, and behaves like the window's timers. Its
// speaker plays the tones one after the other; STOP keeps the first `kept` of those sounding.
class FakeWindow final : public WindowOperations
{
public:
    // The tickets rise from front to back: playTone appends ever higher ones, and stopTones takes
    // away from the back. ended() relies on that order when it drops everything up to one ticket.
    std::deque<ToneTicket> sounding; // asked for, not yet told ended
    // lastTicket does not go back when STOP drops tones, so the ticket of a tone taken back is not
    // given out again. lastEnded is what stopTones returns once nothing is sounding; it stays
    // NoTone until a first tone has ended.
    ToneTicket lastTicket = NoTone, lastEnded = NoTone;
    std::size_t kept = 1;
    bool speaker = true; // or tones cannot be played
    // The look at the start has to be set here, as FormCreate shows and hides nothing:
    // createdState checks that it makes no call to the window. looksOf(Mode::Start) expects the
    // same picture.
    std::map<Control, bool> shown{{Control::Button1, true},
                                  {Control::Button4, false},
                                  {Control::Button6, false},
                                  {Control::Edit1, true}};
    std::string edit1;
    bool timer1 = false;
    bool timer2 = false;
    int timer2Interval = 150;
    std::vector<std::string> tones;
    std::vector<Cell> cells; // painted since the last refresh
    int refreshes = 0;
    bool closed = false;
    std::vector<std::string> announced; // in order
    // One entry for each call of the controller, in order. callOrder compares these words letter
    // for letter, so a change of wording in this class needs the same change in its rows.
    std::vector<std::string> calls;

    void showControl(Control control, bool visible) override
    {
        shown[control] = visible;
        calls.push_back(std::string(visible ? "show " : "hide ") + name(control));
    }
    void setEdit1Text(const std::string& text) override
    {
        edit1 = text;
        calls.push_back("text");
    }
    void putInFrontOfEdit1(char digit) override
    {
        // The newest digit stands leftmost and the blank a run begins with stays at the right end:
        // after ten zeros and a one the field reads "10000000000 ".
        edit1.insert(edit1.begin(), digit);
        calls.push_back("digit");
    }
    void refresh() override
    {
        // Erasing forgets the cells, so the size of cells tells what is on the window now, while
        // refreshes tells how often it was erased.
        cells.clear();
        ++refreshes;
        calls.push_back("refresh");
    }
    void setTimerEnabled(Timer timer, bool enabled) override
    {
        (timer == Timer::Timer1 ? timer1 : timer2) = enabled;
        calls.push_back(std::string(timer == Timer::Timer1 ? "Timer1 " : "Timer2 ") +
                        (enabled ? "on" : "off"));
    }
    void setTimer2Interval(int milliseconds) override
    {
        timer2Interval = milliseconds;
        calls.push_back("interval " + std::to_string(milliseconds));
    }
    ToneTicket playTone(std::string_view name) override
    {
        // Noted before the speaker is looked at, so tones counts what was asked for even where
        // nothing can be played. Such a tone gets NoTone and does not enter sounding, so ended()
        // does not report it.
        tones.emplace_back(name);
        calls.push_back("tone");
        if (!speaker)
            return NoTone;
        sounding.push_back(++lastTicket);
        return lastTicket;
    }
    ToneTicket stopTones() override
    {
        calls.push_back("stop tones");
        // Taken from the back, so the oldest stay. With kept at 1 and tickets 1, 2 and 3 sounding,
        // 3 and 2 go and 1 is returned: a ticket above the returned one will not be heard. With
        // nothing sounding, the last ticket that ended is returned instead.
        while (sounding.size() > kept)
            sounding.pop_back();
        return sounding.empty() ? lastEnded : sounding.back();
    }
    // The oldest tone sounding has ended, or all of them.
    std::optional<ToneTicket> ended(bool all = false)
    {
        // Nothing to report, so the callers in Program leave ToneEnded alone. Rows may therefore
        // list more "Heard" than there are tones left.
        if (sounding.empty())
            return std::nullopt;
        // One ticket speaks for all before it: with 4, 5 and 6 sounding, all gives 6 and the loop
        // empties the queue, while the plain call gives 4 and leaves 5 and 6.
        lastEnded = all ? sounding.back() : sounding.front();
        while (!sounding.empty() && sounding.front() <= lastEnded)
            sounding.pop_front();
        return lastEnded;
    }
    void paintCell(int column, int row, bool bit) override
    {
        cells.push_back({column, row, bit});
        calls.push_back("cell");
    }
    void closeWindow() override
    {
        closed = true;
        calls.push_back("close");
    }
    void announce(std::string_view message) override
    {
        announced.emplace_back(message);
        calls.push_back("announce");
    }

private:
    static const char* name(Control control)
    {
        // Without a default, a compiler that checks switches over enums can point out a Control
        // added later. The return after it serves a value outside the four.
        switch (control) {
        case Control::Button1:
            return "Button1";
        case Control::Button4:
            return "Button4";
        case Control::Button6:
            return "Button6";
        case Control::Edit1:
            return "Edit1";
        }
        return "?";
    }
};

// What the message asks for at a position counted from 1, hence the index one lower; position 0
// would reach before the first bit. The tests compare the controller's tones with this and not
// with a mapping of the program's own.
std::string toneOf(int position)
{
    return MessageBits[position - 1] == '1' ? "hoch" : "tief";
}

// The controller and its window, created as the program creates them. Unless told, each
// tone ends right after its tick, as on a speaker without latency between two ticks.
struct Program {
    // The controller is built from the window, and members are built in the order they are
    // declared, so window has to stand before controller.
    FakeWindow window;
    TransmissionController controller{window};
    // A test that ends its tones by hand, through heard(), sets this to false before the first
    // tick. Otherwise each tick would already have reported its tone as ended.
    bool tonesEndAtOnce = true;
    Program() { controller.FormCreate(); }

    const RunState& state() const { return controller.state(); }
    // The tick comes first, as it asks for the tone; reporting the end then lets the digit appear.
    // After this call both can be checked. Calling the controller's own Timer1Timer would leave
    // the tone sounding and the digit waiting.
    void Timer1Timer()
    {
        controller.Timer1Timer();
        endTonesAtOnce();
    }
    void Timer2Timer()
    {
        controller.Timer2Timer();
        endTonesAtOnce();
    }
    // The oldest tone sounding has been heard.
    void heard()
    {
        if (const auto tone = window.ended())
            controller.ToneEnded(*tone);
    }
    void tickUntilTimer2Stops()
    {
        // At most MessageLength + 1 ticks, one more than a drawing needs. A Timer2 that is not
        // switched off thus ends in a failed check in drawingRun, not in an endless loop.
        for (int i = 0; window.timer2 && i <= MessageLength; ++i)
            Timer2Timer();
    }

private:
    void endTonesAtOnce()
    {
        // A fast drawing, or a speaker that cannot play, leaves nothing sounding. The optional is
        // then empty and the controller is told nothing.
        if (tonesEndAtOnce)
            if (const auto tone = window.ended(true))
                controller.ToneEnded(*tone);
    }
};

using Mode = TransmissionController::Mode;

// What the window shows and which timers run, as the modes give it.
struct Looks {
    // drawingButtons stands for Button4 and Button6 together but is read from Button4. That
    // Button6 goes with it is seen in callOrder, where SENDEN hides both and STOP shows both.
    bool timer1, timer2, button1, drawingButtons, edit1;
    friend bool operator==(const Looks&, const Looks&) = default;
};

Looks looksOf(const FakeWindow& w)
{
    return {w.timer1, w.timer2, w.shown.at(Control::Button1), w.shown.at(Control::Button4),
            w.shown.at(Control::Edit1)};
}

// The timers given here hold where each tone ends before the next event. With tones still on their
// way, a run stays in Sending or Drawing after its timer has gone off, as runsEndWithTheirLastTone
// checks, and this table does not fit.
Looks looksOf(Mode mode, bool edit1Before)
{
    switch (mode) {
    case Mode::Start:
        return {false, false, true, false, true};
    case Mode::Sending:
        return {true, false, true, false, true};
    case Mode::Sent:
        return {false, false, true, false, true};
    // The one mode whose field depends on what came before: STOP leaves Edit1 as it finds it,
    // visible from the start or from sending, hidden once a drawing has begun.
    case Mode::Stopped:
        return {false, false, true, true, edit1Before};
    case Mode::Drawing:
        return {false, true, false, true, false};
    case Mode::Drawn:
        return {false, false, false, true, false};
    }
    return {};
}

} // namespace

// Most tests are tables of handler names which run() plays on a fresh Program, followed by a look
// at the window, the state or the announcements. randomSequences plays events drawn at random
// instead and compares the controller with Model after each of them.
class TestController : public QObject
{
    Q_OBJECT

private slots:
    // The state holds a blank as EchoText while the window's field is still empty, since
    // FormCreate does not write to it. The blank reaches the field with the first SENDEN.
    void createdState()
    {
        Program p;
        QCOMPARE(p.state().MessageBits, MessageBits);
        QCOMPARE(p.state().BitPos, 0);
        QCOMPARE(p.state().EchoText, " ");
        // Column 0 of row 1 is the place just before the first cell. It fits a BitPos of 0 in the
        // rule (GridRow - 1) * GridColumns + GridCol.
        QCOMPARE(p.state().GridCol, 0);
        QCOMPARE(p.state().GridRow, 1);
        QVERIFY(!p.state().DrawWithSound);
        QVERIFY(!p.state().ClearBeforeDraw);
        QVERIFY(p.window.calls.empty()); // the field keeps its empty text
    }

    void sendingRun()
    {
        Program p;
        p.controller.Button1Click();
        QCOMPARE(p.window.edit1, " ");
        std::string expected = " ";
        for (int position = 1; position <= MessageLength; ++position) {
            // Looked at before each tick: a run that ends early fails here with the position it
            // had reached, before a further tick is forced on it.
            QVERIFY2(p.window.timer1, qPrintable(QString("stopped before %1").arg(position)));
            p.Timer1Timer();
            expected.insert(expected.begin(), MessageBits[position - 1]);
            QCOMPARE(p.window.tones.back(), toneOf(position));
            QCOMPARE(p.window.edit1, expected);
            // Two fixed texts beside the computed one. They hold the digits' order and the blank
            // without leaning on the loop's own insert: the message begins with ten zeros, and its
            // first one is bit 11.
            if (position == 1)
                QCOMPARE(p.window.edit1, "0 ");
            if (position == 11)
                QCOMPARE(p.window.edit1, "1" + std::string(10, '0') + " ");
        }
        QCOMPARE(p.window.tones.size(), std::size_t(MessageLength));
        QVERIFY(!p.window.timer1); // the run ends itself after the last bit
        QCOMPARE(p.state().BitPos, 0);
        // 1679 digits and the blank make 1680 characters. EchoText outlives the run, while BitPos
        // is already back at 0.
        QCOMPARE(p.state().EchoText.size(), std::size_t(MessageLength + 1));
        QCOMPARE(p.window.edit1, expected);
    }

    void drawingRun_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::newRow("Rechteck ( 23 x 73 = 1679 )") << true;
        QTest::newRow("Rechteck schnell") << false;
    }

    void drawingRun()
    {
        QFETCH(bool, slow);
        Program p;
        // The drawing buttons are hidden until STOP shows them, so the test takes the way a user
        // has to take.
        p.controller.Button3Click();
        slow ? p.controller.Button4Click() : p.controller.Button6Click();
        QCOMPARE(p.window.timer2Interval, slow ? 150 : 1);
        QCOMPARE(p.window.refreshes, 1);
        p.tickUntilTimer2Stops();

        QCOMPARE(p.window.cells.size(), std::size_t(MessageLength));
        for (int position = 1; position <= MessageLength; ++position) {
            const GridPlace place = gridPlaceOf(position);
            QCOMPARE(p.window.cells[position - 1],
                     (Cell{place.column, place.row, MessageBits[position - 1] == '1'}));
        }
        // Corners in plain numbers, which do not depend on gridPlaceOf: index 22 is bit 23, the
        // end of the first row; index 23 is bit 24, the start of the second; and 73 rows of 23 end
        // with bit 1679 at (23, 73).
        QCOMPARE(p.window.cells.front(), (Cell{1, 1, false}));
        QCOMPARE(p.window.cells[22], (Cell{23, 1, false}));
        QCOMPARE(p.window.cells[23], (Cell{1, 2, false}));
        QCOMPARE(p.window.cells.back(), (Cell{23, 73, false}));
        QCOMPARE(p.window.tones.size(), std::size_t(slow ? MessageLength : 0));
        if (slow)
            for (int position = 1; position <= MessageLength; ++position)
                QCOMPARE(p.window.tones[position - 1], toneOf(position));

        QVERIFY(!p.window.timer2);
        QCOMPARE(p.state().BitPos, 0);
        QCOMPARE(p.state().GridCol, 0);
        QCOMPARE(p.state().GridRow, 1);
        // The finished drawing stays on the window, and the next drawing button erases it before
        // it draws. The transitions row for drawing after drawn counts that second refresh.
        QVERIFY(p.state().ClearBeforeDraw);
        QCOMPARE(looksOf(p.window), looksOf(Mode::Drawn, false));
    }

    // The order within a handler is what a user sees and hears: tone before digit or cell.
    void callOrder_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("SENDEN") << QStringList{} << "Button1"
                                << QStringList{"hide Button4", "hide Button6", "text",
                                               "stop tones",   "refresh",      "show Edit1",
                                               "Timer2 off",   "Timer1 on",    "announce"};
        QTest::newRow("STOP") << QStringList{} << "Button3"
                              << QStringList{"stop tones",   "show Button4", "show Button6",
                                             "show Button1", "Timer1 off",   "Timer2 off",
                                             "announce"};
        QTest::newRow("slow drawing after STOP")
            << QStringList{"Button3"} << "Button4"
            << QStringList{"stop tones", "refresh",   "hide Button1", "hide Edit1",
                           "Timer1 off", "Timer2 on", "interval 150", "announce"};
        // Neither "stop tones" nor "refresh" here, unlike the drawing after STOP above: a change
        // of pace goes on with the same drawing, so its cells and the tones on their way have to
        // stay.
        QTest::newRow("fast drawing during a drawing")
            << QStringList{"Button3", "Button4"} << "Button6"
            << QStringList{"hide Button1", "hide Edit1", "Timer1 off",
                           "Timer2 on",    "interval 1", "announce"};
        // The tick itself asks for the tone; the digit follows when Program reports the tone
        // ended. Both land in calls because run() ticks through Program.
        QTest::newRow("sending tick")
            << QStringList{"Button1"} << "Timer1" << QStringList{"tone", "digit"};
        QTest::newRow("slow drawing tick")
            << QStringList{"Button3", "Button4"} << "Timer2" << QStringList{"tone", "cell"};
        QTest::newRow("fast drawing tick")
            << QStringList{"Button3", "Button6"} << "Timer2" << QStringList{"cell"};
        // Closing is all that ENDE asks for, even with Timer1 running: no timer is switched off
        // and no tone stopped first.
        QTest::newRow("ENDE") << QStringList{"Button1"} << "Button2" << QStringList{"close"};
    }

    void callOrder()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, handler);
        QFETCH(QStringList, calls);
        Program p;
        for (const QString& h : before)
            run(p, h);
        // Drops the calls of the handlers that only set the scene, so the last handler's calls are
        // compared alone.
        p.window.calls.clear();
        run(p, handler);
        QStringList actual;
        for (const std::string& call : p.window.calls)
            actual << QString::fromStdString(call);
        QCOMPARE(actual, calls);
    }

    // Each digit or cell appears when its tone has been heard, after those before it, however
    // many ticks later; STOP keeps the tone being heard, and a new run none of the one before.
    void tonesOnTheirWay_data()
    {
        QTest::addColumn<QStringList>("handlers");
        QTest::addColumn<bool>("speaker");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<int>("cells");
        QTest::addColumn<int>("mode");
        auto row = [](const char* name, QStringList handlers, QString edit1, int cells, Mode mode,
                      bool speaker = true) {
            QTest::newRow(name) << handlers << speaker << edit1 << cells << int(mode);
        };
        row("a digit waits for its tone", {"Button1", "Timer1"}, " ", 0, Mode::Sending);
        row("and appears when it is heard", {"Button1", "Timer1", "Heard"}, "0 ", 0,
            Mode::Sending);
        // Three tones asked for and two heard: the field has two digits, and the third still
        // waits.
        row("three on their way, in order",
            {"Button1", "Timer1", "Timer1", "Timer1", "Heard", "Heard"}, "00 ", 0, Mode::Sending);
        // playTone returns NoTone here, so no end of a tone can ever be reported. A digit that
        // waited for one would not appear at all.
        row("a tone that cannot be played: its digit at once", {"Button1", "Timer1", "Timer1"},
            "00 ", 0, Mode::Sending, false);
        // STOP cuts three sounding tones down to the first. The first "Heard" brings its digit,
        // and the other two find nothing sounding.
        row("STOP: the tone being heard keeps its digit",
            {"Button1", "Timer1", "Timer1", "Timer1", "Button3", "Heard", "Heard", "Heard"}, "0 ",
            0, Mode::Stopped);
        // The second SENDEN stops the tones but keeps ticket 1, so the first "Heard" does report a
        // tone of the old run. The field must stay at its blank all the same.
        row("SENDEN again: none of the run before",
            {"Button1", "Timer1", "Timer1", "Button1", "Heard", "Heard"}, " ", 0, Mode::Sending);
        row("a cell waits for its tone", {"Button3", "Button4", "Timer2", "Timer2", "Heard"}, "",
            1, Mode::Drawing);
        // Cells 3 and 4 have no tones of their own but may not overtake cells 1 and 2, which wait
        // for theirs. Four cells in message order are there only after both tones have been heard.
        row("fast after slow: every cell once, in order",
            {"Button3", "Button4", "Timer2", "Timer2", "Button6", "Timer2", "Timer2", "Heard",
             "Heard"},
            "", 4, Mode::Drawing);
        // The two fast cells have nothing to wait for. The third comes from a slow tick, and its
        // tone is not heard in this row, so the count stays at 2.
        row("slow after fast: the fast cells at once",
            {"Button3", "Button6", "Timer2", "Timer2", "Button4", "Timer2"}, "", 2,
            Mode::Drawing);
        row("STOP during a drawing: the cell being heard still appears",
            {"Button3", "Button4", "Timer2", "Timer2", "Button3", "Heard", "Heard"}, "", 1,
            Mode::Stopped);
        // Ticket 1 survives STOP and ends during the new drawing. Its cell belongs to the drawing
        // that was erased and must not show up in this one.
        row("a drawing begun anew: none of the one before",
            {"Button3", "Button4", "Timer2", "Timer2", "Button3", "Button4", "Heard", "Heard"}, "",
            0, Mode::Drawing);
    }

    void tonesOnTheirWay()
    {
        QFETCH(QStringList, handlers);
        QFETCH(bool, speaker);
        QFETCH(QString, edit1);
        QFETCH(int, cells);
        QFETCH(int, mode);
        Program p;
        p.tonesEndAtOnce = false;
        p.window.speaker = speaker;
        for (const QString& h : handlers)
            run(p, h);
        if (!edit1.isEmpty())
            QCOMPARE(QString::fromStdString(p.window.edit1), edit1);
        // An empty edit1 marks the rows without SENDEN. Their field was never written, while
        // EchoText holds its blank from the start.
        QCOMPARE(QString::fromStdString(p.state().EchoText), edit1.isEmpty() ? " " : edit1);
        QCOMPARE(int(p.window.cells.size()), cells);
        // The count alone would pass with a cell skipped or painted twice. These have to be the
        // first cells of the message, each at its own place and with its own bit.
        for (int i = 0; i < cells; ++i) {
            const GridPlace place = gridPlaceOf(i + 1);
            QCOMPARE(p.window.cells[std::size_t(i)],
                     (Cell{place.column, place.row, MessageBits[std::size_t(i)] == '1'}));
        }
        QCOMPARE(p.controller.mode(), Mode(mode));
    }

    // A run lasts until its last digit or cell has appeared, its timer off since the last tick.
    void runsEndWithTheirLastTone_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::newRow("sending") << true;
        QTest::newRow("slow drawing") << false;
    }

    void runsEndWithTheirLastTone()
    {
        QFETCH(bool, sending);
        Program p;
        p.tonesEndAtOnce = false;
        if (sending) {
            p.controller.Button1Click();
        } else {
            p.controller.Button3Click();
            p.controller.Button4Click();
        }
        // The first two ticks report nothing heard; from the third on, each is followed by one.
        // After 1679 ticks 1677 tones have been heard, so two are left for the calls below.
        for (int i = 0; i < MessageLength; ++i) {
            sending ? p.Timer1Timer() : p.Timer2Timer();
            if (i >= 2)
                p.heard(); // three on their way
        }
        // The last tick has switched the timer off, yet the mode still says that the run goes on,
        // since two digits or cells are missing.
        QVERIFY(!p.window.timer1 && !p.window.timer2);
        QCOMPARE(p.controller.mode(), sending ? Mode::Sending : Mode::Drawing);
        p.heard();
        QCOMPARE(p.controller.mode(), sending ? Mode::Sending : Mode::Drawing);
        // The last tone, and with it the last digit or cell. Only now do the mode and the
        // announcement say that the run is over.
        p.heard();
        QCOMPARE(p.controller.mode(), sending ? Mode::Sent : Mode::Drawn);
        QCOMPARE(sending ? p.controller.sentBits() : p.controller.paintedCells(), MessageLength);
        QCOMPARE(p.window.announced.back(),
                 sending ? "Senden beendet: alle 1679 Bits gesendet."
                         : "Zeichnen beendet: alle 1679 Bits als Rechteck gezeichnet.");
        // A drawing button now draws anew.
        p.controller.Button3Click();
        p.controller.Button6Click();
        QCOMPARE(p.window.cells.size(), std::size_t(0));
    }

    void transitions_data()
    {
        QTest::addColumn<QStringList>("handlers");
        QTest::addColumn<int>("mode");
        // Whether the field is visible, which looksOf uses for Mode::Stopped alone; in the other
        // modes the value has no effect.
        QTest::addColumn<bool>("edit1Before");
        QTest::addColumn<int>("bitPos");
        QTest::addColumn<int>("cells"); // on the window since the last refresh
        QTest::addColumn<int>("refreshes");
        auto row = [](const char* name, QStringList handlers, Mode mode, bool edit1Before,
                      int bitPos, int cells, int refreshes) {
            QTest::newRow(name) << handlers << int(mode) << edit1Before << bitPos << cells
                                << refreshes;
        };
        // The list constructor repeats its value: 1679 ticks, exactly one whole drawing.
        const QStringList draw1679 = QStringList(MessageLength, "Timer2");
        row("start", {}, Mode::Start, true, 0, 0, 0);
        row("SENDEN", {"Button1"}, Mode::Sending, true, 0, 0, 1);
        row("sending ticks", {"Button1", "Timer1", "Timer1"}, Mode::Sending, true, 2, 0, 1);
        row("SENDEN again restarts", {"Button1", "Timer1", "Timer1", "Button1"}, Mode::Sending,
            true, 0, 0, 2);
        row("STOP from start", {"Button3"}, Mode::Stopped, true, 0, 0, 0);
        row("STOP while sending", {"Button1", "Timer1", "Button3"}, Mode::Stopped, true, 0, 0, 1);
        row("STOP twice", {"Button1", "Timer1", "Button3", "Button3"}, Mode::Stopped, true, 0, 0,
            1);
        row("SENDEN after STOP", {"Button3", "Button1"}, Mode::Sending, true, 0, 0, 1);
        row("slow drawing", {"Button3", "Button4", "Timer2", "Timer2"}, Mode::Drawing, false, 2, 2,
            1);
        row("fast drawing", {"Button3", "Button6", "Timer2"}, Mode::Drawing, false, 1, 1, 1);
        // A change of pace is no new start: BitPos goes from 1 to 2, both cells are there and the
        // window was erased once, at the beginning.
        row("switch to fast goes on", {"Button3", "Button4", "Timer2", "Button6", "Timer2"},
            Mode::Drawing, false, 2, 2, 1);
        row("switch to slow goes on", {"Button3", "Button6", "Timer2", "Button4", "Timer2"},
            Mode::Drawing, false, 2, 2, 1);
        // The counter returns to 0 at the end while all the cells stay, so BitPos does not tell
        // how much is on the window.
        row("drawn", QStringList{"Button3", "Button6"} + draw1679, Mode::Drawn, false, 0,
            MessageLength, 1);
        row("drawing after drawn starts over",
            QStringList{"Button3", "Button6"} + draw1679 + QStringList{"Button4", "Timer2"},
            Mode::Drawing, false, 1, 1, 2);
        row("STOP during drawing keeps cells", {"Button3", "Button6", "Timer2", "Button3"},
            Mode::Stopped, false, 0, 1, 1);
        // Two cells were painted before STOP. The second Button6 erases them, hence one cell,
        // BitPos 1 and two refreshes.
        row("drawing after STOP starts over",
            {"Button3", "Button6", "Timer2", "Timer2", "Button3", "Button6", "Timer2"},
            Mode::Drawing, false, 1, 1, 2);
        row("STOP after drawn",
            QStringList{"Button3", "Button6"} + draw1679 + QStringList{"Button3"}, Mode::Stopped,
            false, 0, MessageLength, 1);
        // STOP comes first because SENDEN is hidden after a drawing. SENDEN then brings the field
        // back and erases the grid: no cells, and a second refresh.
        row("SENDEN after drawn erases",
            QStringList{"Button3", "Button6"} + draw1679 + QStringList{"Button3", "Button1"},
            Mode::Sending, true, 0, 0, 2);
    }

    void transitions()
    {
        QFETCH(QStringList, handlers);
        QFETCH(int, mode);
        QFETCH(bool, edit1Before);
        QFETCH(int, bitPos);
        QFETCH(int, cells);
        QFETCH(int, refreshes);
        Program p;
        for (const QString& h : handlers)
            run(p, h);
        QCOMPARE(looksOf(p.window), looksOf(Mode(mode), edit1Before));
        QCOMPARE(p.state().BitPos, bitPos);
        QCOMPARE(int(p.window.cells.size()), cells);
        QCOMPARE(p.window.refreshes, refreshes);
        // Since the tones end with their ticks here, the state matches the mode at once: within a
        // drawing the grid place follows BitPos, and elsewhere it is back at its beginning.
        checkGridInvariant(p.state(), Mode(mode) == Mode::Drawing);
        QVERIFY(!p.window.closed);
    }

    // Each change of mode announced once, in German; a click that changes nothing is not.
    void modeChangesAnnounced_data()
    {
        QTest::addColumn<QStringList>("handlers");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("announced");
        const QString sending = "Senden beginnt.";
        const QString buttonsShown =
            "Gestoppt. Die Knöpfe Rechteck und Rechteck schnell sind jetzt da.";
        const QString slow =
            "Zeichnen beginnt, mit Tönen. SENDEN und die gesendeten Bits sind ausgeblendet.";
        const QString fast = "Zeichnen beginnt, schnell und ohne Töne. SENDEN und die gesendeten "
                             "Bits sind ausgeblendet.";
        const QString drawn = "Zeichnen beendet: alle 1679 Bits als Rechteck gezeichnet.";
        const QString sendenBack = "Gestoppt. SENDEN ist wieder da.";
        const QStringList send1679 = QStringList(MessageLength, "Timer1");
        const QStringList draw1679 = QStringList(MessageLength, "Timer2");
        auto row = [](const char* name, QStringList handlers, Mode mode, QStringList announced) {
            QTest::newRow(name) << handlers << int(mode) << announced;
        };
        row("start", {}, Mode::Start, {});
        row("sending ticks announce nothing", {"Button1", "Timer1", "Timer1"}, Mode::Sending,
            {sending});
        // The second SENDEN does start over, but the mode stays Sending, so the words are not
        // repeated.
        row("SENDEN again", {"Button1", "Timer1", "Button1"}, Mode::Sending, {sending});
        row("the last bit sent", QStringList{"Button1"} + send1679, Mode::Sent,
            {sending, "Senden beendet: alle 1679 Bits gesendet."});
        row("STOP shows the drawing buttons", {"Button1", "Timer1", "Button3"}, Mode::Stopped,
            {sending, buttonsShown});
        row("STOP from start", {"Button3"}, Mode::Stopped, {buttonsShown});
        row("STOP twice", {"Button3", "Button3"}, Mode::Stopped, {buttonsShown});
        row("slow drawing", {"Button3", "Button4", "Timer2"}, Mode::Drawing, {buttonsShown, slow});
        row("fast drawing", {"Button3", "Button6"}, Mode::Drawing, {buttonsShown, fast});
        // The same button during its own drawing changes neither mode nor pace and stays silent;
        // the other button, in the rows below, is announced.
        row("the same pace again", {"Button3", "Button4", "Timer2", "Button4"}, Mode::Drawing,
            {buttonsShown, slow});
        row("switch to fast", {"Button3", "Button4", "Timer2", "Button6"}, Mode::Drawing,
            {buttonsShown, slow, "Zeichnen geht schnell weiter, ohne Töne."});
        row("switch to slow", {"Button3", "Button6", "Timer2", "Button4"}, Mode::Drawing,
            {buttonsShown, fast, "Zeichnen geht mit Tönen weiter."});
        row("drawn", QStringList{"Button3", "Button6"} + draw1679, Mode::Drawn,
            {buttonsShown, fast, drawn});
        row("drawing again after drawn",
            QStringList{"Button3", "Button6"} + draw1679 + QStringList{"Button4"}, Mode::Drawing,
            {buttonsShown, fast, drawn, "Zeichnen beginnt von vorn, mit Tönen."});
        // STOP has different words for each state it ends: here the drawing is cut short, after a
        // finished one only SENDEN comes back, and from the start or from sending the drawing
        // buttons appear.
        row("STOP during a drawing", {"Button3", "Button6", "Timer2", "Button3"}, Mode::Stopped,
            {buttonsShown, fast, "Zeichnen gestoppt. SENDEN ist wieder da."});
        row("STOP after drawn",
            QStringList{"Button3", "Button6"} + draw1679 + QStringList{"Button3"}, Mode::Stopped,
            {buttonsShown, fast, drawn, sendenBack});
        // ENDE changes no mode and announces nothing; the list ends with the words of the STOP
        // before it.
        row("ENDE", {"Button3", "Button2"}, Mode::Stopped, {buttonsShown});
    }

    void modeChangesAnnounced()
    {
        QFETCH(QStringList, handlers);
        QFETCH(int, mode);
        QFETCH(QStringList, announced);
        Program p;
        for (const QString& h : handlers)
            run(p, h);
        QCOMPARE(p.controller.mode(), Mode(mode));
        QStringList actual;
        for (const std::string& message : p.window.announced)
            actual << QString::fromStdString(message);
        QCOMPARE(actual, announced);
    }

    // What the field and the grid show, counted for assistive technology.
    void progress()
    {
        Program p;
        // No count is shown as an empty text, not as "Bit 0 von 1679".
        QCOMPARE(progressText(p.controller.sentBits()), "");
        p.controller.Button1Click();
        for (int i = 0; i < 412; ++i)
            p.Timer1Timer();
        QCOMPARE(progressText(p.controller.sentBits()), "Bit 412 von 1679");
        p.controller.Button3Click(); // the digits stay in the field
        // STOP has set BitPos back to 0, so this count has to follow the digits in the field, not
        // the position in the message.
        QCOMPARE(p.controller.sentBits(), 412);
        QCOMPARE(p.controller.paintedCells(), 0);

        p.controller.Button6Click();
        for (int i = 0; i < 30; ++i)
            p.Timer2Timer();
        QCOMPARE(p.controller.paintedCells(), 30);
        p.controller.Button3Click(); // the cells stay on the window
        QCOMPARE(p.controller.paintedCells(), 30);
        p.controller.Button4Click(); // erases them
        QCOMPARE(p.controller.paintedCells(), 0);
        p.tickUntilTimer2Stops();
        QCOMPARE(progressText(p.controller.paintedCells()), "Bit 1679 von 1679");

        // SENDEN is hidden once the drawing is complete; STOP has to bring it back before it can
        // be clicked.
        p.controller.Button3Click();
        p.controller.Button1Click(); // a new sending run erases the grid and empties the field
        QCOMPARE(p.controller.paintedCells(), 0);
        QCOMPARE(p.controller.sentBits(), 0);
    }

    void stopKeepsDigits()
    {
        Program p;
        p.controller.Button1Click();
        // Eleven ticks reach the first one in the message. With the ten zeros alone, a field
        // filled from the wrong end would show the same digits.
        for (int i = 0; i < 11; ++i)
            p.Timer1Timer();
        p.controller.Button3Click();
        QCOMPARE(p.window.edit1, "1" + std::string(10, '0') + " ");
        QCOMPARE(p.state().EchoText, p.window.edit1);
        QCOMPARE(p.window.tones.size(), std::size_t(11));
    }

    void endeFromEveryMode_data()
    {
        QTest::addColumn<QStringList>("handlers");
        QTest::newRow("start") << QStringList{};
        QTest::newRow("sending") << QStringList{"Button1", "Timer1"};
        QTest::newRow("stopped") << QStringList{"Button3"};
        QTest::newRow("drawing") << QStringList{"Button3", "Button4", "Timer2"};
    }

    void endeFromEveryMode()
    {
        QFETCH(QStringList, handlers);
        Program p;
        for (const QString& h : handlers)
            run(p, h);
        p.controller.Button2Click();
        QVERIFY(p.window.closed);
    }

    // Random clicks on the shown buttons and ticks of the running timers, checked against
    // an independent model of the modes.
    void randomSequences()
    {
        const auto seed = seedFromEnvironment();
        std::mt19937 random(seed);
        // Every failure message carries the seed, so a failing sequence can be played again with
        // the variable set.
        const QByteArray context =
            "seed " + QByteArray::number(seed) + " (set MORVEND_SEED to repeat)";
        constexpr int Events = 120'000;
        int events = 0;
        int runsCompleted = 0;
        while (events < Events) {
            // Episodes differ in how often the user clicks, so that some runs reach the end.
            const double clickChance = std::array{0.3, 0.02, 0.0002}[random() % 3];
            Program p;
            Model model;
            // An episode ends after 6000 steps, when the events are used up or when ENDE has
            // closed the window; the next one starts with a fresh Program and Model. events counts
            // across all of them.
            for (int step = 0; step < 6000 && events < Events && !p.window.closed;
                 ++step, ++events) {
                const std::string event = pickEvent(random, p.window, clickChance);
                run(p, QString::fromStdString(event));
                // The model goes second, since it checks the last tone or cell the program has
                // just produced. Before the event, the window would still show the one before.
                const bool completed = model.apply(event, p.window);
                runsCompleted += completed;
                QVERIFY2(model.matches(p),
                         qPrintable(context + " after event " + QByteArray::number(events) + ": " +
                                    QByteArray::fromStdString(event) + ", " +
                                    QByteArray::fromStdString(model.mismatch)));
            }
        }
        qInfo("%d events, %d runs completed, %s", events, runsCompleted, context.constData());
        // Without a finished run, the ends of runs would have gone untested. The lowest click
        // chance sees to that: 1679 ticks pass without any click in about 0.9998^1679, or 71 % of
        // the cases, while at 0.02 this hardly ever happens.
        QVERIFY(runsCompleted > 0);
    }

private:
    // Ticks go through Program, which may end their tones at once, while clicks go straight to the
    // controller. QFAIL returns from this helper alone: the test is marked as failed, but the
    // caller carries on.
    static void run(Program& p, const QString& handler)
    {
        TransmissionController& c = p.controller;
        if (handler == "Button1")
            c.Button1Click();
        else if (handler == "Button2")
            c.Button2Click();
        else if (handler == "Button3")
            c.Button3Click();
        else if (handler == "Button4")
            c.Button4Click();
        else if (handler == "Button6")
            c.Button6Click();
        else if (handler == "Timer1")
            p.Timer1Timer();
        else if (handler == "Timer2")
            p.Timer2Timer();
        else if (handler == "Heard")
            p.heard();
        else
            QFAIL(qPrintable("unknown handler " + handler));
    }

    static void checkGridInvariant(const RunState& s, bool drawing)
    {
        if (drawing) {
            // For bit 24 the place is column 1 of row 2: (2 - 1) * 23 + 1 = 24. At the end of a
            // row, bit 23 is (1 - 1) * 23 + 23.
            QCOMPARE(s.BitPos, (s.GridRow - 1) * GridColumns + s.GridCol);
        } else {
            QCOMPARE(s.GridCol, 0);
            QCOMPARE(s.GridRow, 1);
        }
    }

    static std::uint32_t seedFromEnvironment()
    {
        bool ok = false;
        const auto seed = qEnvironmentVariable("MORVEND_SEED").toUInt(&ok);
        // ok is false when the variable is unset, empty or not a number, and a random seed is
        // taken. The standard leaves the algorithm of uniform_real_distribution open, so a seed
        // repeats its sequence only with the same standard library.
        return ok ? seed : std::random_device{}();
    }

    // A click on a shown button or ENDE now and then; otherwise the tick of a running timer.
    static std::string pickEvent(std::mt19937& random, const FakeWindow& w, double clickChance)
    {
        // Button3 is in the list from the outset, as STOP can be clicked in any mode; the others
        // join while they are shown. The order of the list and of the draws below decides what a
        // given seed plays.
        std::vector<std::string> clicks{"Button3"};
        if (w.shown.at(Control::Button1))
            clicks.push_back("Button1");
        if (w.shown.at(Control::Button4)) {
            clicks.push_back("Button4");
            clicks.push_back("Button6");
        }
        const bool tickDue = w.timer1 || w.timer2;
        // With no timer running, a click is the only thing that can happen, and no chance is drawn
        // for it. Otherwise the tick wins unless the draw falls below clickChance.
        if (!tickDue || std::uniform_real_distribution<>()(random) < clickChance) {
            // One click in about 500 is ENDE. It ends the episode, so a higher share would leave
            // few long ones.
            if (random() % 500 == 0)
                return "Button2";
            return clicks[random() % clicks.size()];
        }
        return w.timer1 ? "Timer1" : "Timer2";
    }

    // Retells the rules by event name, without asking the controller. It counts a bit as shown
    // with its tick, which fits only a Program whose tones end at once.
    struct Model {
        Mode mode = Mode::Start;
        int position = 0; // bits consumed by the current run
        bool edit1 = true;
        std::string echo = " ";
        bool slow = false; // the pace of the last drawing started
        std::size_t announced = 0;
        // Set by apply or by matches and not cleared again; the first difference found is the one
        // reported.
        std::string mismatch;

        // Returns whether the event completed a run.
        bool apply(const std::string& event, const FakeWindow& w)
        {
            const Mode before = mode;
            // The pace counts as a change only within a drawing. Button4 from Stopped after a fast
            // drawing changes mode and pace together, and the sum below still adds just one
            // announcement.
            const bool slowBefore = slow;
            const bool completed = applyToModes(event, w);
            // Once for every change of mode or of the drawing's pace.
            announced += mode != before || (mode == Mode::Drawing && slow != slowBefore);
            return completed;
        }

        bool applyToModes(const std::string& event, const FakeWindow& w)
        {
            if (event == "Button1") {
                mode = Mode::Sending;
                position = 0;
                edit1 = true;
                echo = " ";
            } else if (event == "Button3") {
                // edit1 and echo are left alone: STOP keeps the digits and does not bring back a
                // field that a drawing has hidden.
                mode = Mode::Stopped;
                position = 0;
            } else if (event == "Button4" || event == "Button6") {
                // During a drawing the other button changes the pace and the position runs on;
                // from any other mode the drawing begins at the first bit.
                if (mode != Mode::Drawing)
                    position = 0;
                mode = Mode::Drawing;
                edit1 = false;
                slow = event == "Button4";
            } else if (event == "Timer1") {
                ++position;
                echo.insert(echo.begin(), MessageBits[position - 1]);
                // The tick has already asked for its tone, so the list is not empty, and its last
                // entry belongs to the position just counted up.
                if (w.tones.back() != toneOf(position))
                    mismatch = "wrong tone";
                // Back to 0 with the last bit, as BitPos is. Position 1679 is therefore never seen
                // from outside between two events.
                if (position == MessageLength) {
                    mode = Mode::Sent;
                    position = 0;
                    return true;
                }
            } else if (event == "Timer2") {
                ++position;
                const GridPlace place = gridPlaceOf(position);
                if (w.cells.back() !=
                    Cell{place.column, place.row, MessageBits[position - 1] == '1'})
                    mismatch = "wrong cell";
                if (position == MessageLength) {
                    mode = Mode::Drawn;
                    position = 0;
                    return true;
                }
            }
            return false;
        }

        bool matches(const Program& p)
        {
            const RunState& s = p.state();
            // Nothing is compared after ENDE; the same flag ends the episode in randomSequences.
            if (p.window.closed)
                return true;
            if (!mismatch.empty())
                return false;
            // One chain, so the first difference names itself and hides those that follow from it.
            // The echo is compared while sending only; sendingRun looks at the field after the
            // last bit.
            if (looksOf(p.window) != looksOf(mode, edit1))
                mismatch = "controls or timers";
            else if (p.window.timer1 && p.window.timer2)
                mismatch = "both timers on";
            else if (s.BitPos != position || s.BitPos < 0 || s.BitPos > MessageLength)
                mismatch = "BitPos " + std::to_string(s.BitPos);
            else if (mode == Mode::Drawing && s.BitPos != (s.GridRow - 1) * GridColumns + s.GridCol)
                mismatch = "grid place";
            else if (mode != Mode::Drawing && (s.GridCol != 0 || s.GridRow != 1))
                mismatch = "grid reset";
            else if (mode == Mode::Sending && p.window.edit1 != echo)
                mismatch = "echo";
            else if (p.controller.mode() != mode)
                mismatch = "mode";
            else if (p.window.announced.size() != announced)
                mismatch = "announced " + std::to_string(p.window.announced.size()) +
                           " times, not " + std::to_string(announced);
            // A screen reader may take the same words twice in a row for no news.
            else if (announced > 1 &&
                     p.window.announced[announced - 1] == p.window.announced[announced - 2])
                mismatch = "announced the same twice: " + p.window.announced.back();
            return mismatch.empty();
        }
    };
};

// No application object is needed, since FakeWindow's timers are mere flags and the tests tick by
// hand. The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file
// gets its meta-object code from there.
QTEST_APPLESS_MAIN(TestController)
#include "tst_controller.moc"
