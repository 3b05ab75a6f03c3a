// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/listening.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"
#include "support/speakers.h"
#include "support/waiting.h"

#include "tones/pulsetoneplayer.h"
#include "tones/tonelibrary.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include <sched.h>

using namespace listening;

namespace
{

using namespace std::chrono_literals;

constexpr int SendingBits = 40;
constexpr int DrawingCells = 30;
constexpr auto Bound = 300ms; // a call that holds the UI thread longer hangs
constexpr auto Tick = 150ms;
constexpr auto Tail = 300ms; // the last tone is in the recording this long after it was heard
constexpr int ReadyTimeout = 10000; // ms
constexpr double ToneMs = 80, ToneSlackMs = 1;
// A digit or cell appears when its tone has ended as heard. The recording's clock and the
// player's account of the speaker differ by a few ms: a speaker's latency, as its server tells
// it, is right to that.
constexpr auto ShownEarly = 5ms;
constexpr auto ShownLate = 50ms;
constexpr double PaceMs = 150, PaceSlackMs = 2;
constexpr double LeastSilenceMs = 50;
// A busy machine keeps the window's thread waiting this long, from a while after it heard of a
// tone: the next tone told heard reaches it late, and a tick comes late.
constexpr auto Hold = 200ms, HoldAfter = 100ms;
// The room a late tick has for its tone still to go on its beat.
constexpr double LateTickMs = 40;
// How far beyond a speaker's latency a tone may begin after STOP: the sink's own latency and the
// block the server takes next.
constexpr auto StopReach = 60ms;
// What lies outside the program and is left out of a check: at most this share of the ticks.
constexpr double ExcusedShare = 0.01;

// For one message: the text lives until the end of the full expression.
std::string ms(double value)
{
    return QString::number(value, 'f', 1).toStdString();
}

double lengthMs(const HeardTone& tone)
{
    return 1000.0 * double(tone.length) / Recording::Rate;
}

// Whether what was heard is checked against what was asked for, and when. A build with the
// sanitizers runs the cases beside others, for the faults of memory and behaviour they find: what
// it hears then tells of the machine's load, and is left to the builds that run them alone.
bool timed()
{
    return !qEnvironmentVariableIsSet("MORVEND_UNTIMED");
}

// The speaker's latency as the stage made it: 0 for a sink without one.
std::chrono::milliseconds speakerLatency()
{
    return std::chrono::milliseconds(speakers::latencyMs());
}

// Ticks left out of a check for what lies outside the program: each named, and no more than a
// hundredth of a run's (rounded up). Behind a speaker, twice that: a moment in which the server
// played nothing takes what it played then and what the speaker took in for its latency later.
class Excuses
{
public:
    explicit Excuses(const char* check, std::size_t ticks)
        : check(check), most(std::size_t(std::ceil(double(ticks) * ExcusedShare)) *
                             (speakerLatency().count() > 0 ? 2 : 1))
    {
    }

    void add(std::size_t tick, const std::string& why)
    {
        ++count;
        qInfo("%s: tick %zu left out: %s", check, tick, why.c_str());
    }

    bool withinBound() const
    {
        if (count > most)
            qWarning("%s: %zu ticks left out, more than the %zu allowed", check, count, most);
        return count <= most;
    }

private:
    const char* check;
    std::size_t most, count = 0;
};

// What is wrong with how a call's tone was heard, if anything: a call whose tone was played is
// heard once, as asked, a whole 80 ms tone, and told heard when it has ended; one that was not
// played, or was stopped, is not heard at all.
std::optional<std::string> faultOf(const ToneCall& call, const std::vector<PlacedTone>& heard,
                                   const Recording& recording)
{
    const std::size_t expected = call.played() ? 1 : 0;
    if (heard.size() != expected)
        return std::to_string(heard.size()) + " tones heard";
    if (expected == 0)
        return std::nullopt;
    const HeardTone& tone = heard.front().tone;
    if (bitOf(tone) != (QString::fromStdString(call.name).toLower() == "hoch" ? '1' : '0'))
        return std::string("heard as '") + bitOf(tone) + "'";
    if (std::abs(lengthMs(tone) - ToneMs) > ToneSlackMs || isSplit(tone, Recording::Rate))
        return ms(lengthMs(tone)) + " ms long, with a hole of " + std::to_string(tone.hole) +
               " samples";
    const auto played = recording.timeOf(double(tone.onset + tone.length));
    if (!call.told)
        return "never told heard";
    if (*call.told < played - ShownEarly || *call.told > played + ShownLate)
        return "told heard " + ms(millisecondsOf(*call.told - played)) +
               " ms after its last sample was played";
    return std::nullopt;
}

// Each call in [from, to) heard as asked for (faultOf), and no tone heard that no call asked
// for. A call in whose time the server itself played nothing, as the witness shows, is left out.
bool heardAsAskedFor(const std::vector<ToneCall>& calls, const Recording& recording,
                     std::size_t from, std::size_t to = std::size_t(-1))
{
    to = std::min(to, calls.size());
    if (!timed())
        return std::all_of(calls.begin() + qsizetype(from), calls.begin() + qsizetype(to),
                           [](const ToneCall& call) { return !call.played() || call.ended; });
    const HeardCalls heard = hearCalls(calls, placedTones(recording), Tick);
    Excuses excuses("heard as asked for", to - from);
    std::size_t faults = 0;
    for (std::size_t i = from; i < to; ++i) {
        const ToneCall& call = calls[i];
        if (const auto window = heard.windows[i]) {
            if (const auto dropout = droppedOut(recording, *window)) {
                excuses.add(i + 1, *dropout);
                continue;
            }
        }
        if (const std::optional<std::string> fault = faultOf(call, heard.perCall[i], recording)) {
            // The first few, to show what they have in common.
            if (++faults <= 5)
                qWarning("tick %zu (%s, %s): %s", i + 1, call.name.c_str(),
                         call.ticket == TonePlayer::None ? "not played"
                         : call.stopped                  ? "stopped"
                                                         : "played",
                         fault->c_str());
        }
    }
    if (faults > 0) {
        qWarning("%zu of %zu ticks not heard as asked for", faults, to - from);
        return false;
    }
    // Nothing asked for is heard before the speaker's latency has passed: what comes earlier was
    // still in the speaker from before.
    const auto firstCall =
        from < to ? calls[from].start + speakerLatency() : Clock::time_point::max();
    const auto lastCall = to > from ? calls[to - 1].start + Tick + speakerLatency() + Tail
                                    : Clock::time_point::min();
    for (const PlacedTone& stray : heard.strays) {
        if (stray.onset < firstCall || stray.onset > lastCall ||
            droppedOut(recording, {stray.onset - Tick, stray.onset + Tick}))
            continue;
        qWarning("a tone that no tick asked for, heard %s ms after tick %zu's call",
                 ms(millisecondsOf(stray.onset - calls[from].start)).c_str(), from + 1);
        return false;
    }
    return excuses.withinBound();
}

// Each tone heard on the beat: within 2 ms of 150 ms after the one before, as the recording's
// samples count it, unless its tick came later than its room or the server played nothing for
// a while; and never less than 50 ms of silence between two tones, whatever came late.
bool heardOnTheBeat(const std::vector<ToneCall>& calls, const Recording& recording,
                    Clock::time_point started)
{
    if (!timed())
        return true;
    const std::vector<PlacedTone> tones = placedTones(recording);
    for (std::size_t i = 1; i < tones.size(); ++i) {
        const double silence = 1000.0 *
                               (double(tones[i].tone.onset) -
                                double(tones[i - 1].tone.onset + tones[i - 1].tone.length)) /
                               Recording::Rate;
        if (silence < LeastSilenceMs) {
            qWarning("only %s ms of silence before a tone", ms(silence).c_str());
            return false;
        }
    }
    const HeardCalls heard = hearCalls(calls, tones, Tick);
    const std::vector<double> lateness = tickLateness(calls, started, Tick);
    Excuses excuses("on the beat", calls.size());
    for (std::size_t i = 1; i < calls.size(); ++i) {
        if (heard.perCall[i].size() != 1 || heard.perCall[i - 1].size() != 1)
            continue; // told by heardAsAskedFor()
        const auto before = heard.perCall[i - 1].front().onset;
        const auto onset = heard.perCall[i].front().onset;
        if (lateness[i] > LateTickMs) {
            excuses.add(i + 1, "its tick came " + ms(lateness[i]) + " ms late");
            continue;
        }
        if (const auto dropout = droppedOut(recording, {before, onset + Tick})) {
            excuses.add(i + 1, *dropout);
            continue;
        }
        const double spacing =
            1000.0 *
            (double(heard.perCall[i].front().tone.onset) -
             double(heard.perCall[i - 1].front().tone.onset)) /
            Recording::Rate;
        if (std::abs(spacing - PaceMs) > PaceSlackMs) {
            qWarning("tick %zu (%s ms late): %s ms after the one before", i + 1,
                     ms(lateness[i]).c_str(), ms(spacing).c_str());
            return false;
        }
    }
    return excuses.withinBound();
}

// This process's thread of that name, or 0.
pid_t threadNamed(const QByteArray& name)
{
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return pid_t(task.toInt());
    }
    return 0;
}

// Whether `shorter` is `longer` without one of its characters.
bool oneLess(const std::string& longer, const std::string& shorter)
{
    if (longer.size() != shorter.size() + 1)
        return false;
    const auto at = std::ranges::mismatch(longer, shorter).in1 - longer.begin();
    return longer.substr(std::size_t(at) + 1) == shorter.substr(std::size_t(at));
}

// Whether the bits heard are those asked for but for one: lost, heard twice, or cut in two by
// the change and heard as neither tone ('?').
bool oneBitAmiss(const std::string& asked, const std::string& heard)
{
    if (heard.size() == asked.size()) {
        const auto [a, h] = std::ranges::mismatch(asked, heard);
        return h == heard.end() ||
               (*h == '?' && std::equal(a + 1, asked.end(), h + 1, heard.end()));
    }
    return oneLess(asked, heard) || oneLess(heard, asked);
}

bool noCallPast(const std::vector<ToneCall>& calls, Clock::duration bound)
{
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].end - calls[i].start > bound) {
            qWarning("tick %zu held the UI thread for %s ms", i + 1,
                     ms(millisecondsOf(calls[i].end - calls[i].start)).c_str());
            return false;
        }
    return true;
}

// The digits the field shows: each change, and when it came.
struct EchoWatch {
    std::vector<std::pair<Clock::time_point, QString>> changes;

    explicit EchoWatch(QLineEdit* field)
    {
        QObject::connect(field, &QLineEdit::textChanged, field, [this](const QString& text) {
            changes.emplace_back(Clock::now(), text);
        });
    }
};

} // namespace

class TestPulseTonePlayer : public QObject
{
    Q_OBJECT

    SoundServer server;
    std::unique_ptr<PulseTonePlayer> player;
    std::unique_ptr<ToneCallLog> log;
    std::unique_ptr<TForm1> form;

    void makePlayer()
    {
        form.reset();
        log.reset();
        player = std::make_unique<PulseTonePlayer>();
        log = std::make_unique<ToneCallLog>(*player);
    }

    bool openWindow()
    {
        form = std::make_unique<TForm1>(*log);
        form->resize(1000, 720);
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    static bool click(QPushButton* button)
    {
        if (!button->isVisible())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // A moment later, the window's thread does nothing else for a while, as on a busy machine that
    // keeps it from running: a tick comes late, and the tones told heard meanwhile reach it late.
    static void holdUp()
    {
        QTimer::singleShot(HoldAfter, Qt::PreciseTimer, [] {
            const auto until = Clock::now() + Hold;
            while (Clock::now() < until) {
            }
        });
    }

    // Whether the window has heard that the tone of tick `tick` has been heard.
    bool heardOf(int tick) const
    {
        return log->calls.size() >= std::size_t(tick) && log->calls[std::size_t(tick - 1)].ended;
    }

    // The hold made a tick late, and the window heard of a tone told heard meanwhile later than a
    // digit may come.
    static bool heldUpAsMeant(const std::vector<ToneCall>& calls, Clock::time_point started)
    {
        const std::vector<double> lateness = tickLateness(calls, started, Tick);
        const auto late = std::ranges::max_element(lateness);
        double heardLate = 0;
        for (const ToneCall& call : calls)
            if (call.told && call.ended)
                heardLate = std::max(heardLate, millisecondsOf(*call.ended - *call.told));
        qInfo("held up: tick %zu came %s ms late; the window heard of a tone %s ms after the "
              "player told it",
              std::size_t(late - lateness.begin()) + 1, ms(*late).c_str(), ms(heardLate).c_str());
        return *late > LateTickMs && heardLate > millisecondsOf(ShownLate);
    }

    // Runs the event loop until `count` more ticks have come; no sleeping between them.
    static bool ticked(QSignalSpy& ticks, int count)
    {
        const qsizetype target = ticks.count() + count;
        while (ticks.count() < target)
            if (!ticks.wait(2000))
                return false;
        return true;
    }

    // Runs the event loop tick by tick until the condition holds, for at most `limit` ticks.
    static bool tickedUntil(QSignalSpy& ticks, const std::function<bool()>& condition, int limit)
    {
        for (int i = 0; i < limit && !condition(); ++i)
            if (!ticked(ticks, 1))
                return false;
        return condition();
    }

    // Until every tone played so far has been told heard, and the recording reaches past the last.
    bool heardToTheEnd(const MonitorRecorder& recorder)
    {
        const std::size_t calls = log->calls.size();
        const auto told = [&] {
            return std::none_of(log->calls.begin(), log->calls.begin() + qsizetype(calls),
                                [](const ToneCall& call) { return call.played() && !call.ended; });
        };
        if (!waitFor(told, 5000))
            return false;
        auto until = Clock::now();
        for (std::size_t i = 0; i < calls; ++i)
            until = std::max(until, log->calls[i].ended.value_or(log->calls[i].end));
        return waitFor([&] { return recorder.heardUntil() > until + Tail; }, 5000);
    }

    // The player ready, the recording under way, and the window open.
    bool readyToListen(const MonitorRecorder& recorder)
    {
        return waitFor([&] { return player->ready() && recorder.recording(); },
                               ReadyTimeout) &&
               openWindow();
    }

    // Sends from the start of a run until `count` ticks have come.
    bool sent(QSignalSpy& ticks, int count) { return click(form->Button1) && ticked(ticks, count); }

    static void reportRun(const char* run, const std::vector<ToneCall>& calls,
                          Clock::time_point started)
    {
        const std::vector<double> durations = callDurations(calls);
        if (durations.empty())
            return;
        qInfo("%s: calls hold the UI thread %s", run, toText(spreadOf(durations)).c_str());
        qInfo("%s: tick starts against the click + n x 150 ms: %s", run,
              toText(spreadOf(tickLateness(calls, started, Tick))).c_str());
    }

    static void reportTones(const char* run, const std::vector<ToneCall>& calls,
                            const Recording& recording, Clock::time_point clicked)
    {
        const std::vector<PlacedTone> tones = placedTones(recording);
        if (tones.empty())
            return;
        std::vector<double> spacing, lengths, callToOnset, endToTold;
        for (std::size_t i = 0; i < tones.size(); ++i) {
            lengths.push_back(lengthMs(tones[i].tone));
            if (i > 0)
                spacing.push_back(millisecondsOf(tones[i].onset - tones[i - 1].onset));
        }
        const HeardCalls heard = hearCalls(calls, tones, Tick);
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (heard.perCall[i].size() == 1 && calls[i].told) {
                const HeardTone& tone = heard.perCall[i].front().tone;
                callToOnset.push_back(
                    millisecondsOf(heard.perCall[i].front().onset - calls[i].start));
                endToTold.push_back(millisecondsOf(
                    *calls[i].told - recording.timeOf(double(tone.onset + tone.length))));
            }
        qInfo("%s: onset spacing %s", run, toText(spreadOf(spacing)).c_str());
        qInfo("%s: tone lengths %s", run, toText(spreadOf(lengths)).c_str());
        qInfo("%s: call to onset %s", run, toText(spreadOf(callToOnset)).c_str());
        qInfo("%s: last sample played to told heard %s", run, toText(spreadOf(endToTold)).c_str());
        qInfo("%s: click to first onset %s ms; the monitor recorded %s ms after playing; %zu "
              "dropouts of the server's own",
              run, ms(millisecondsOf(tones.front().onset - clicked)).c_str(),
              ms(recording.monitorLag * 1000).c_str(), recording.dropouts.size());
    }

    // Every tick's digit is shown, its tone heard or not, but for those STOP took back.
    static int shownDigits(const std::vector<ToneCall>& calls)
    {
        return int(std::ranges::count(calls, false, &ToneCall::stopped));
    }

    // The field's digits appear as their tones are told heard, one each, newest first; a run
    // begun again shows none of the run before.
    static bool digitsShownAsHeard(const EchoWatch& echo, const std::vector<ToneCall>& calls)
    {
        std::vector<const ToneCall*> heard;
        for (const ToneCall& call : calls)
            if (call.ended)
                heard.push_back(&call);
        std::size_t next = 0, digits = 0;
        QString expected = QStringLiteral(" ");
        for (const auto& [when, text] : echo.changes) {
            if (text == QStringLiteral(" ")) { // a run begun
                expected = text;
                while (next < heard.size() && heard[next]->start < when)
                    ++next;
                continue;
            }
            if (next >= heard.size()) {
                qWarning("a digit shown that no tone was heard for: %s", qPrintable(text));
                return false;
            }
            const ToneCall& call = *heard[next++];
            ++digits;
            expected.prepend(call.name == "hoch" ? '1' : '0');
            if (text != expected || when < *call.ended) {
                qWarning("digit %zu: the field showed \"%s\" %s ms after its tone was told heard",
                         digits, qPrintable(text.left(12)),
                         ms(millisecondsOf(when - *call.ended)).c_str());
                return false;
            }
        }
        if (next != heard.size())
            qWarning("%zu tones heard, %zu digits shown", heard.size(), digits);
        return next == heard.size();
    }

    // A sending run, or a slow drawing, of `bits` ticks, heard as asked for; with the window's
    // thread held up once it heard of tone `heldAt`, unless that is 0.
    void hearRun(bool sending, int bits, int heldAt = 0)
    {
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        if (!sending)
            QVERIFY(click(form->Button3)); // shows the drawing buttons
        const EchoWatch echo(form->Edit1);
        QSignalSpy ticks(sending ? form->Timer1 : form->Timer2, &QTimer::timeout);
        const auto clicked = Clock::now();
        QVERIFY(click(sending ? form->Button1 : form->Button4));
        const auto started = Clock::now();
        if (heldAt > 0) {
            QVERIFY(waitFor([&] { return heardOf(heldAt); }, 5000));
            holdUp();
        }
        QVERIFY(ticked(ticks, bits - int(ticks.count())));
        // The tones still in flight are heard, and their digits or cells shown, after STOP.
        form->Timer1->stop();
        form->Timer2->stop();
        QVERIFY(heardToTheEnd(recorder));

        const std::vector<ToneCall>& calls = log->calls;
        const Recording recording = recorder.recorded();
        const char* run = sending ? "sending" : "slow drawing";
        reportRun(run, calls, started);
        reportTones(run, calls, recording, clicked);

        QVERIFY2(!timed() || recording.dated, "the witness's markers were not heard");
        QCOMPARE(qsizetype(calls.size()), ticks.count()); // one tone asked for per tick
        QCOMPARE(QString::fromStdString(bitsAskedFor(calls)),
                 QString::fromLatin1(MessageBits.data(), qsizetype(calls.size())));
        QVERIFY(std::ranges::all_of(calls, &ToneCall::played));
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(calls, recording, 0), "a tick's tone was not heard as asked for");
        if (heldAt > 0 && timed())
            QVERIFY(heldUpAsMeant(calls, started));
        if (sending)
            QVERIFY(digitsShownAsHeard(echo, calls));
        else
            QCOMPARE(form->controller().paintedCells(), bits);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(server.isPrivate(), "run this test through scripts/with-pulse.sh");
        qInfo("speaker latency %lld ms; what is heard %s", qlonglong(speakerLatency().count()),
              timed() ? "checked" : "not checked: with the sanitizers, beside other tests");
    }

    void init()
    {
        if (!server.listening()) { // a case before this one took it away
            server.start();
            QTRY_VERIFY_WITH_TIMEOUT(server.listening(), ReadyTimeout);
        }
        makePlayer();
    }

    void cleanup()
    {
        form.reset();
        log.reset();
        player.reset();
    }

    void heardRuns_data()
    {
        QTest::addColumn<bool>("sending"); // or the slow drawing
        QTest::addColumn<int>("bits");
        QTest::newRow("sending") << true << SendingBits;
        QTest::newRow("slow drawing") << false << DrawingCells;
    }

    void heardRuns()
    {
        QFETCH(bool, sending);
        QFETCH(int, bits);
        hearRun(sending, bits);
    }

    // A sending run in which the window's thread is held up once, a moment after it heard of
    // tone 20: every tone heard all the same, told heard on time, and its digit shown in order.
    void heardWithTheWindowHeldUp() { hearRun(true, SendingBits, SendingBits / 2); }

    // The whole message, 252 s, on a sink in the desktop's format.
    void wholeSendingRun()
    {
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        const EchoWatch echo(form->Edit1);
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        const auto clicked = Clock::now();
        QVERIFY(click(form->Button1));
        const auto started = Clock::now();
        QVERIFY(ticked(ticks, MessageLength));
        QVERIFY(heardToTheEnd(recorder));

        const std::vector<ToneCall>& calls = log->calls;
        const Recording recording = recorder.recorded();
        reportRun("whole run", calls, started);
        reportTones("whole run", calls, recording, clicked);

        QVERIFY2(!timed() || recording.dated, "the witness's markers were not heard");
        QCOMPARE(qsizetype(calls.size()), qsizetype(MessageLength));
        QCOMPARE(QString::fromStdString(bitsAskedFor(calls)), QString::fromLatin1(MessageBits));
        QVERIFY(std::ranges::all_of(calls, &ToneCall::played));
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(calls, recording, 0), "a tick's tone was not heard as asked for");
        QVERIFY2(heardOnTheBeat(calls, recording, started), "a tone was heard off its beat");
        QVERIFY(digitsShownAsHeard(echo, calls));
        QCOMPARE(form->controller().mode(), TransmissionController::Mode::Sent);
    }

    // STOP while tones are on their way to the speaker: the one being heard plays to its end
    // and its digit still appears; no tone begins later than the click and the speaker's
    // latency, and no digit appears but those of tones heard.
    void stopsWhileTonesAreOnTheirWay_data()
    {
        QTest::addColumn<int>("after"); // ms after a tick
        QTest::addColumn<bool>("again"); // SENDEN in the place of STOP: the run begins again
        for (const int after : {5, 75, 145})
            QTest::addRow("STOP %d ms after a tick", after) << after << false;
        QTest::newRow("SENDEN again 60 ms after a tick") << 60 << true;
    }

    void stopsWhileTonesAreOnTheirWay()
    {
        QFETCH(int, after);
        QFETCH(bool, again);
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        const EchoWatch echo(form->Edit1);
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 8));
        const std::size_t stopsBefore = log->stops.size(); // SENDEN's own
        QTimer::singleShot(std::chrono::milliseconds(after), Qt::PreciseTimer, form.get(),
                           [&] { click(again ? form->Button1 : form->Button3); });
        QVERIFY(waitFor([&] { return log->stops.size() > stopsBefore; }));
        const auto clicked = log->stops[stopsBefore];
        QVERIFY(ticked(ticks, again ? 4 : 0));
        if (again)
            form->Timer1->stop();
        QVERIFY(heardToTheEnd(recorder));

        const std::vector<ToneCall>& calls = log->calls;
        const Recording recording = recorder.recorded();
        const HeardCalls heard = hearCalls(calls, placedTones(recording), Tick);
        std::size_t stopped = 0, last = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            stopped += calls[i].stopped;
            if (calls[i].start < clicked)
                last = i;
        }
        qInfo("%zu tones stopped; the last tick %s ms before the click", stopped,
              ms(millisecondsOf(clicked - calls[last].start)).c_str());
        QVERIFY2(heardAsAskedFor(calls, recording, 0), "a tick's tone was not heard as asked for");
        // No tone begins later than the click and the latency, the sink's own included, but for
        // the block the server takes next.
        const auto latest = clicked + speakerLatency() + StopReach;
        for (std::size_t i = 0; i <= last && timed(); ++i)
            if (!heard.perCall[i].empty())
                QVERIFY2(heard.perCall[i].front().onset <= latest,
                         qPrintable(QStringLiteral("tone %1 began %2 ms after the click")
                                        .arg(i + 1)
                                        .arg(millisecondsOf(heard.perCall[i].front().onset -
                                                            clicked))));
        QVERIFY(digitsShownAsHeard(echo, calls));
    }

    // "Rechteck schnell" while the tones of the slow drawing are on their way: every cell is
    // painted once, and the drawing ends drawn.
    void fastDrawingTakesOverTheSlow()
    {
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        QVERIFY(click(form->Button3));
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        QVERIFY(click(form->Button4));
        QVERIFY(ticked(ticks, 6));
        QVERIFY(click(form->Button6));
        while (form->Timer2->isActive())
            QVERIFY(ticks.wait(2000));
        QVERIFY(waitFor(
            [&] { return form->controller().mode() == TransmissionController::Mode::Drawn; }));
        QVERIFY(heardToTheEnd(recorder));
        QCOMPARE(form->controller().paintedCells(), MessageLength);
        QVERIFY2(heardAsAskedFor(log->calls, recorder.recorded(), 0),
                 "a tone of the slow drawing was not heard as asked for");
    }

    // A run begun at any moment after the window appears plays its first tone whole: while the
    // stream is still coming up, running in silence, drying, or resting.
    void firstToneHeardHoweverSoon_data()
    {
        QTest::addColumn<int>("after"); // ms after the window appears
        for (const int after : {0, 300, 700, 1000, 1500, 3000})
            QTest::addRow("SENDEN %d ms after the window appears", after) << after;
    }

    void firstToneHeardHoweverSoon()
    {
        QFETCH(int, after);
        MonitorRecorder recorder;
        QVERIFY(waitFor([&] { return recorder.recording(); }, ReadyTimeout));
        makePlayer(); // the program starts
        QVERIFY(openWindow());
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QSignalSpy clicked(form->Button1, &QPushButton::clicked);
        QTimer::singleShot(std::chrono::milliseconds(after), Qt::PreciseTimer, form.get(),
                           [&] { click(form->Button1); });
        QVERIFY(clicked.wait(after + 2000));
        QVERIFY(ticked(ticks, 4));
        QVERIFY(click(form->Button3));
        QVERIFY(heardToTheEnd(recorder));
        const std::vector<ToneCall>& calls = log->calls;
        reportTones("first tones", calls, recorder.recorded(), calls.front().start - Tick);
        QVERIFY2(calls.front().played(), "the first tone was not played");
        QVERIFY2(heardAsAskedFor(calls, recorder.recorded(), 0), "not heard as asked for");
    }

    // The user picks another speaker in the middle of a run, or unplugs the one it plays on:
    // the tones go on on the new one within half a second and its latency, at most one bit lost
    // at the moment of the change, and the digits follow the new speaker's latency.
    void speakerChanges_data()
    {
        QTest::addColumn<QString>("change"); // other, far, unplugged
        QTest::newRow("moved to another sink") << "other";
        QTest::newRow("moved to a speaker of 200 ms") << "far";
        QTest::newRow("the speaker unplugged") << "unplugged";
    }

    void speakerChanges()
    {
        QFETCH(QString, change);
        const std::string other = qEnvironmentVariable("MORVEND_OTHER_SINK").toStdString();
        const std::string far = qEnvironmentVariable("MORVEND_FAR_SPEAKER").toStdString();
        if (other.empty() || far.empty())
            QSKIP("needs sinks to change to: with-pulse.sh or with-pipewire.sh --changes");
        const std::string from = speakers::played();
        // Every null sink a stream may end up in, each recorded with a witness of its own.
        auto heardFirst = std::make_unique<MonitorRecorder>(speakers::heardOn(from));
        MonitorRecorder heardOther(speakers::heardOn(other));
        QVERIFY(readyToListen(*heardFirst) && waitFor([&] { return heardOther.recording(); }));
        // The server puts a new stream where the program's last one was: here, on the speaker
        // the change is made from.
        if (speakers::playedInto() != std::vector{from})
            QVERIFY(inTheBackground([&] { return speakers::moveStreams(from) > 0; }));
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 20));

        // A null sink unplugged takes its witness along to where its streams go: its recording
        // ends here.
        const bool recordedGoes = change == "unplugged" && speakers::heardOn(from) == from;
        const Recording recordedBefore = heardFirst->recorded();
        if (recordedGoes)
            heardFirst.reset();
        const auto changedAt = Clock::now();
        QVERIFY2(inTheBackground([&] {
                     return change == "unplugged"
                                ? speakers::unplug(from)
                                : speakers::moveStreams(change == "far" ? far : other) > 0;
                 }),
                 "the server did not change the speaker");
        // An unplugged speaker may still be listed for a moment, with the stream in it.
        std::vector<std::string> now;
        QVERIFY2(waitFor([&] {
                     now = speakers::playedInto();
                     return now.size() == 1 && (change != "unplugged" || now.front() != from);
                 }, 2000),
                 "the tones' stream is in no sink, or in several, or in the one unplugged");
        const std::string to = now.front();
        QVERIFY(ticked(ticks, 20));
        form->Timer1->stop();
        const MonitorRecorder& heardAfter =
            speakers::heardOn(to) == speakers::heardOn(other) ? heardOther : *heardFirst;
        QVERIFY(heardToTheEnd(heardAfter));

        const std::vector<ToneCall>& calls = log->calls;
        QVERIFY(waitFor([&] { return form->controller().sentBits() == shownDigits(calls); }));
        if (!timed())
            return;
        const auto begun = calls.front().start;
        std::vector<PlacedTone> before = placedTones(recordedGoes ? recordedBefore
                                                                  : heardFirst->recorded());
        std::erase_if(before, [&](const PlacedTone& tone) {
            return tone.onset < begun || tone.onset >= changedAt;
        });
        const Recording after = heardAfter.recorded();
        std::vector<PlacedTone> tones = placedTones(after);
        std::erase_if(tones, [&](const PlacedTone& tone) { return tone.onset < changedAt; });
        qInfo("%s to %s: %zu tones before the change, %zu after; the first after %s ms",
              from.c_str(), to.c_str(), before.size(), tones.size(),
              tones.empty() ? "-" : ms(millisecondsOf(tones.front().onset - changedAt)).c_str());
        QVERIFY2(!tones.empty(), "nothing heard after the change");
        // The far speaker's latency is 200 ms, or on PulseAudio what its tunnel keeps.
        const auto latency = change == "far" ? 250ms : speakerLatency();
        QVERIFY2(tones.front().onset - changedAt <= 500ms + latency,
                 "the tones came late on the new speaker");
        // The bits heard, before and after, are those asked for, but for the one heard at the
        // change: lost, cut, or heard on both speakers.
        const std::string asked = bitsAskedFor(calls);
        const std::string heard = bitsHeard(before) + bitsHeard(tones);
        qInfo("asked %s, heard %s", asked.c_str(), heard.c_str());
        QVERIFY2(oneBitAmiss(asked, heard),
                 "more than one bit lost, or bits heard wrong or out of order");
        // Each tone after the change whole, and told heard as the new speaker played it.
        const auto settled = std::ranges::find_if(
            calls, [&](const ToneCall& call) { return call.start > changedAt + 1s; });
        QVERIFY2(heardAsAskedFor(calls, after, std::size_t(settled - calls.begin())),
                 "not heard as asked for on the new speaker");
    }

    // On a desktop, RealtimeKit runs the tone thread real-time, as sound programs ask of it; where
    // it refuses, the thread runs on as it was.
    void runsTheToneThreadRealTime()
    {
        const QByteArray rtkit = qgetenv("MORVEND_RTKIT");
        if (rtkit.isEmpty())
            QSKIP("needs RealtimeKit: scripts/with-rtkit.sh, as root");
        QTRY_VERIFY_WITH_TIMEOUT(player->ready(), ReadyTimeout);
        const pid_t thread = threadNamed("morvend tones");
        QVERIFY(thread > 0);
        const int policy = sched_getscheduler(thread);
        QVERIFY(policy >= 0);
        QCOMPARE(policy & ~SCHED_RESET_ON_FORK, rtkit == "granted" ? SCHED_RR : SCHED_OTHER);
    }

    // Where the sink takes the tones' own format, the tones reach it sample for sample: no gain,
    // no conversion, nothing cut off; heard alone, without a witness.
    void reachesTheSinkSampleForSample_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("hoch") << "hoch";
        QTest::newRow("tief") << "tief";
    }

    void reachesTheSinkSampleForSample()
    {
        if (qgetenv("MORVEND_SINK") != "11025,1,s16le")
            QSKIP("needs a sink in the tones' own format: with-pulse.sh --sink 11025,1,s16le");
        QFETCH(QString, name);
        const ToneLibrary library;
        const std::span<const std::int16_t> samples = library.samples(name.toStdString());
        const std::vector<std::int16_t> tone(samples.begin(), samples.end());
        MonitorRecorder recorder({}, MonitorRecorder::Witness::None);
        QTRY_VERIFY_WITH_TIMEOUT(player->ready() && recorder.recording(), ReadyTimeout);
        log->play(name.toStdString());
        QVERIFY(heardToTheEnd(recorder));

        const std::vector<std::int16_t> heard = recorder.recorded().samples;
        const auto first = std::ranges::find_if(heard, [](std::int16_t s) { return s != 0; });
        QVERIFY2(first != heard.end(), "nothing was heard");
        const auto onset = first - heard.begin() - 1; // a tone begins at 0
        QVERIFY(onset >= 0 && std::size_t(onset) + tone.size() <= heard.size());
        const std::vector<std::int16_t> played(heard.begin() + onset,
                                               heard.begin() + onset + qsizetype(tone.size()));
        QCOMPARE(played, tone);
        QVERIFY2(std::all_of(heard.begin() + onset + qsizetype(tone.size()), heard.end(),
                             [](std::int16_t s) { return s == 0; }),
                 "something was heard after the tone");
    }

    void playsByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frequency"); // 0: nothing is played
        QTest::newRow("hoch") << "hoch" << 2000;
        QTest::newRow("tief") << "tief" << 1800;
        QTest::newRow("HOCH") << "HOCH" << 2000;
        QTest::newRow("Tief") << "Tief" << 1800;
        QTest::newRow("unknown") << "pfeif" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void playsByName()
    {
        QFETCH(QString, name);
        QFETCH(int, frequency);
        MonitorRecorder recorder;
        QTRY_VERIFY_WITH_TIMEOUT(player->ready() && recorder.recording(), ReadyTimeout);
        log->play(name.toStdString());
        QVERIFY(heardToTheEnd(recorder));

        const ToneCall& call = log->calls.back();
        const Recording recording = recorder.recorded();
        const std::vector<PlacedTone> tones = placedTones(recording);
        qInfo("%s: the call took %s ms", qPrintable(name),
              ms(millisecondsOf(call.end - call.start)).c_str());
        if (frequency == 0) {
            QCOMPARE(call.ticket, TonePlayer::None);
            QCOMPARE(tones.size(), std::size_t(0));
            return;
        }
        QVERIFY(call.ended);
        if (!timed())
            return;
        QCOMPARE(tones.size(), std::size_t(1));
        QCOMPARE(tones.front().tone.frequency, frequency);
        const auto played =
            recording.timeOf(double(tones.front().tone.onset + tones.front().tone.length));
        qInfo("%s: played from %s ms to %s ms after the call's start, told heard at %s ms",
              qPrintable(name), ms(millisecondsOf(tones.front().onset - call.start)).c_str(),
              ms(millisecondsOf(played - call.start)).c_str(),
              ms(millisecondsOf(call.told.value_or(call.start) - call.start)).c_str());
        QVERIFY(recording.dated);
        QVERIFY2(heardAsAskedFor(log->calls, recording, 0), "not heard as asked for");
    }

    void fastDrawingIsSilent()
    {
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        QVERIFY(click(form->Button3));
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        const auto clicked = Clock::now();
        QVERIFY(click(form->Button6));
        while (form->Timer2->isActive())
            QVERIFY(ticks.wait(2000));
        const auto ended = Clock::now();
        QVERIFY(waitFor([&] { return recorder.heardUntil() > ended + Tail; }, 5000));

        const Recording recording = recorder.recorded();
        qInfo("fast drawing: %lld cells in %s ms, loudest sample %d (the witness's)",
              qlonglong(ticks.count()), ms(millisecondsOf(ended - clicked)).c_str(),
              peakOf(recording.samples));
        QCOMPARE(ticks.count(), qsizetype(MessageLength));
        QCOMPARE(log->calls.size(), std::size_t(0));
        QCOMPARE(placedTones(recording).size(), std::size_t(0));
    }

    // No server at the start: the runs keep their pace in silence, their digits and cells shown
    // at once, and sound comes by itself once a server starts.
    void noServer()
    {
        server.kill();
        QTRY_VERIFY(!server.listening());
        const auto begun = Clock::now();
        makePlayer();
        const auto made = Clock::now();
        QVERIFY(openWindow());
        qInfo("no server: the player was made in %s ms", ms(millisecondsOf(made - begun)).c_str());

        QSignalSpy sendingTicks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(sendingTicks, 20));
        QCOMPARE(form->controller().sentBits(), 20);
        QVERIFY(click(form->Button3));
        const std::vector<ToneCall> sendingCalls = log->calls;

        QSignalSpy drawingTicks(form->Timer2, &QTimer::timeout);
        QVERIFY(click(form->Button4));
        const auto drawingStarted = Clock::now();
        QVERIFY(ticked(drawingTicks, 10));
        QCOMPARE(form->controller().paintedCells(), 10);
        QVERIFY(click(form->Button3));
        const std::vector<ToneCall> drawingCalls(
            log->calls.begin() + qsizetype(sendingCalls.size()), log->calls.end());
        reportRun("no server, sending", sendingCalls, sendingCalls.front().start - Tick);
        reportRun("no server, slow drawing", drawingCalls, drawingStarted);

        QVERIFY2(made - begun < Bound, "making the player waited for the missing server");
        QCOMPARE(qsizetype(sendingCalls.size()), sendingTicks.count());
        QCOMPARE(qsizetype(drawingCalls.size()), drawingTicks.count());
        QVERIFY(noCallPast(log->calls, Bound));
        QVERIFY(std::ranges::none_of(log->calls, &ToneCall::played));

        server.start();
        const auto startedServer = Clock::now();
        QTRY_VERIFY_WITH_TIMEOUT(player->ready(), ReadyTimeout);
        qInfo("no server: ready %s ms after a server started",
              ms(millisecondsOf(Clock::now() - startedServer)).c_str());
        MonitorRecorder recorder;
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recording(), ReadyTimeout);
        const std::size_t first = log->calls.size();
        log->play("hoch");
        QVERIFY(heardToTheEnd(recorder));
        QVERIFY2(heardAsAskedFor(log->calls, recorder.recorded(), first),
                 "no sound after the server started");
    }

    void serverKilled()
    {
        auto before = std::make_unique<MonitorRecorder>();
        QVERIFY(readyToListen(*before));
        const EchoWatch echo(form->Edit1);
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 8));

        const std::size_t killedAt = log->calls.size();
        QVERIFY(heardToTheEnd(*before)); // the tones so far, before the kill
        server.kill();
        const auto killed = Clock::now();
        const Recording heardBefore = before->recorded();
        before.reset();
        QVERIFY2(tickedUntil(
                     ticks, [&] { return !player->ready(); }, 5),
                 "the loss went unnoticed");
        QVERIFY(ticked(ticks, 5)); // the run goes on in silence

        server.start();
        std::unique_ptr<MonitorRecorder> after;
        QVERIFY2(tickedUntil(
                     ticks,
                     [&] {
                         if (!after && server.listening())
                             after = std::make_unique<MonitorRecorder>();
                         return after && after->recording();
                     },
                     40),
                 "the new server cannot be recorded");
        const std::size_t recordedFrom = log->calls.size() + 1; // the next tick is all recorded
        QVERIFY2(tickedUntil(
                     ticks, [&] { return player->ready(); }, 40),
                 "the sound did not come back");
        const auto back = Clock::now();
        QVERIFY(ticked(ticks, 10));
        QVERIFY(click(form->Button3));
        QVERIFY(heardToTheEnd(*after));

        const std::vector<ToneCall>& calls = log->calls;
        const auto silent = std::ranges::count_if(calls, [](const ToneCall& call) {
            return !call.played();
        });
        qInfo("server killed: %lld of %zu ticks silent; sound back %s ms after the kill",
              qlonglong(silent), calls.size(), ms(millisecondsOf(back - killed)).c_str());
        reportRun("server killed", calls, calls.front().start - Tick);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(calls, heardBefore, 0, killedAt), "not heard before the kill");
        QVERIFY2(heardAsAskedFor(calls, after->recorded(), recordedFrom),
                 "not heard as asked for after the restart");
        QVERIFY(waitFor([&] { return form->controller().sentBits() == shownDigits(calls); }));
    }

    // Frozen for longer than any block takes: the stream is given up, and a new one comes after.
    void serverFrozen()
    {
        auto before = std::make_unique<MonitorRecorder>();
        QVERIFY(readyToListen(*before));
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 8));

        server.freeze();
        QVERIFY(ticked(ticks, 12)); // the run goes on while the server does not answer
        QVERIFY2(!player->ready(), "a frozen server's stream was kept");
        server.thaw();
        const auto thawed = Clock::now();
        before.reset(); // one witness at a time

        MonitorRecorder after;
        QVERIFY2(tickedUntil(
                     ticks, [&] { return after.recording(); }, 40),
                 "the thawed server cannot be recorded");
        const std::size_t recordedFrom = log->calls.size() + 1;
        QVERIFY2(tickedUntil(
                     ticks, [&] { return player->ready(); }, 40),
                 "the sound did not come back");
        const auto back = Clock::now();
        QVERIFY(ticked(ticks, 10));
        QVERIFY(click(form->Button3));
        QVERIFY(heardToTheEnd(after));

        const std::vector<ToneCall>& calls = log->calls;
        qInfo("server frozen: sound back %s ms after the thaw",
              ms(millisecondsOf(back - thawed)).c_str());
        reportRun("server frozen", calls, calls.front().start - Tick);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(calls, after.recorded(), recordedFrom),
                 "not heard as asked for after the thaw");
        QVERIFY(waitFor([&] { return form->controller().sentBits() == shownDigits(calls); }));
    }

    // A moment in which the server does not answer, as on a busy machine: a few tones are late
    // or silent, but the stream is kept, and the tones after come on it, none of them twice.
    void serverPaused()
    {
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 8));

        server.freeze();
        const std::size_t pausedAt = log->calls.size();
        QVERIFY(ticked(ticks, 3));
        server.thaw();
        const std::size_t thawedAt = log->calls.size();
        QVERIFY(ticked(ticks, 12));
        QVERIFY(click(form->Button3));
        QVERIFY(heardToTheEnd(recorder));

        const std::vector<ToneCall>& calls = log->calls;
        reportRun("server paused", calls, calls.front().start - Tick);
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(player->ready(), "the stream was given up");
        const Recording recording = recorder.recorded();
        // The tones on their way when the server stood still may come late; those after the
        // thaw come on the stream kept.
        QVERIFY2(heardAsAskedFor(calls, recording, 0, pausedAt - 3), "not heard before the pause");
        QVERIFY2(heardAsAskedFor(calls, recording, thawedAt + 2), "not heard after the pause");
        QVERIFY2(placedTones(recording).size() <= calls.size(), "a tone was played twice");
        QVERIFY(waitFor([&] { return form->controller().sentBits() == shownDigits(calls); }));
    }

    // A server that takes the connection and never answers is given up, and tried again.
    void serverMute()
    {
        // The player of init() goes first: it would try the mute server too and be counted.
        log.reset();
        player.reset();
        server.kill();
        QTRY_VERIFY(!server.listening());
        server.startMute();
        makePlayer();
        QTRY_COMPARE_WITH_TIMEOUT(server.mutedConnections(), 1, ReadyTimeout);
        const auto first = Clock::now();
        QTRY_COMPARE_WITH_TIMEOUT(server.mutedConnections(), 2, ReadyTimeout);
        const auto again = Clock::now();
        qInfo("mute server: tried again after %s ms", ms(millisecondsOf(again - first)).c_str());
        QVERIFY(!player->ready());
        QCOMPARE(player->play("hoch"), TonePlayer::None);

        server.start();
        QTRY_VERIFY_WITH_TIMEOUT(player->ready(), ReadyTimeout);
        qInfo("mute server: ready %s ms after a server started",
              ms(millisecondsOf(Clock::now() - again)).c_str());
    }
};

QTEST_MAIN(TestPulseTonePlayer)
#include "tst_pulsetoneplayer.moc"
