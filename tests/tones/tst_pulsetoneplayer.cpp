// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/listening.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"

#include "tones/pulsetoneplayer.h"
#include "tones/tonelibrary.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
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
constexpr auto Bound = 300ms; // the longest any tick may wait for the sound server
constexpr auto Tick = 150ms;
constexpr auto Tail = 300ms;        // the last tone is in the recording this long after its call
constexpr int ReadyTimeout = 10000; // ms
constexpr double ToneMs = 80, ToneSlackMs = 1;
// How far the recording's clock, set by the witness, and the player's may differ.
constexpr auto ClockSlack = 1ms;
constexpr double PaceMs = 150, PaceSlackMs = 2;
constexpr double LeastSilenceMs = 50;
// Held by the server at each of its requests: more than three of PipeWire's blocks of 256.
constexpr double HeldMs = 20;
// A tick this late shows a UI thread held up by the machine: its tone may come late.
constexpr double LateTickMs = 10;

// For one message: the text lives until the end of the full expression.
std::string ms(double value)
{
    return QString::number(value, 'f', 1).toStdString();
}

double lengthMs(const HeardTone& tone)
{
    return 1000.0 * double(tone.length) / Recording::Rate;
}

// What is wrong with how a call's tone was heard, if anything: a call made while connected is
// heard once, as asked, a whole 80 ms tone, and does not return before its last sample was
// played; one made before is not heard at all.
std::optional<std::string> faultOf(const ToneCall& call, const std::vector<PlacedTone>& heard,
                                   const Recording& recording)
{
    const std::size_t expected = call.ready ? 1 : 0;
    if (heard.size() != expected)
        return std::to_string(heard.size()) + " tones heard";
    if (expected == 0)
        return std::nullopt;
    const HeardTone& tone = heard.front().tone;
    if (bitOf(tone) != (call.name == "hoch" ? '1' : '0'))
        return std::string("heard as '") + bitOf(tone) + "'";
    if (std::abs(lengthMs(tone) - ToneMs) > ToneSlackMs || isSplit(tone, Recording::Rate))
        return ms(lengthMs(tone)) + " ms long, with a hole of " + std::to_string(tone.hole) +
               " samples";
    const auto played = recording.timeOf(double(tone.onset + tone.length));
    if (call.end < played - ClockSlack)
        return "returned " + ms(millisecondsOf(played - call.end)) +
               " ms before its last sample was played";
    return std::nullopt;
}

// PipeWire at the block its clients ask for (256 samples) loses or delays a few ms of a stream
// now and then, a continuous reference stream's as well (1.4, on two shared cores): a tone the
// server held whole, and never ran dry of, that it then played wrong, it lost itself.
bool serverLosesWhatItHolds()
{
    return qEnvironmentVariableIsSet("MORVEND_BLOCK") &&
           qEnvironmentVariableIntValue("MORVEND_BLOCK") == 0;
}

bool heldAllThrough(const ToneCall& call)
{
    return call.ready && call.account.underflows == 0 && call.account.leastHeld >= HeldMs;
}

// Each call in [from, to) heard as asked for (faultOf). A call in whose time the server itself
// played nothing (the witness was silent too) is left out: PipeWire drops out by itself on a
// busy machine; so is, on a server that loses what it holds, one whose tone it held all through,
// up to a quarter of the calls.
bool heardAsAskedFor(const std::vector<ToneCall>& calls, const Recording& recording,
                     std::size_t from, std::size_t to = std::size_t(-1))
{
    const std::vector<PlacedTone> tones = placedTones(recording);
    const auto perCall = tonesOfCalls(calls, tones);
    to = std::min(to, calls.size());
    std::size_t excused = 0, lost = 0;
    const bool serverMayLose = serverLosesWhatItHolds();
    for (std::size_t i = from; i < to; ++i) {
        const ToneCall& call = calls[i];
        const auto next = i + 1 < calls.size() ? calls[i + 1].start : call.start + Tick;
        if (droppedOut(recording, call.start, next + Tick)) {
            ++excused;
            continue;
        }
        const std::optional<std::string> fault = faultOf(call, perCall[i], recording);
        if (!fault)
            continue;
        const PulseTonePlayer::Account& a = call.account;
        const std::string tick = std::to_string(i + 1) + " (" + call.name + ", " +
                                 (call.ready ? "connected" : "not connected") + "): " + *fault +
                                 "; the player saw " + std::to_string(a.underflows) +
                                 " underflows, held at least " + ms(a.leastHeld) +
                                 " ms at the server's requests, and waited at most " +
                                 ms(a.longestQuiet) + " ms between two";
        if (!serverMayLose || !heldAllThrough(call)) {
            qWarning("tick %s", tick.c_str());
            return false;
        }
        qInfo("tick %s: lost by the server", tick.c_str());
        ++lost;
    }
    if (excused > 0)
        qInfo("%zu of %zu ticks left out: the server played nothing for a while in them", excused,
              to - from);
    if (4 * lost > to - from) {
        qWarning("%zu of %zu tones lost by the server: more than it loses", lost, to - from);
        return false;
    }
    return true;
}

// Each tone heard on the beat: within 2 ms of 150 ms after the one before, as the recording's
// samples count it, unless its tick came late or the server played nothing for a while; and
// never less than 50 ms of silence between two tones, whatever came late.
bool heardOnTheBeat(const std::vector<ToneCall>& calls, const Recording& recording,
                    Clock::time_point started)
{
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
    const auto perCall = tonesOfCalls(calls, tones);
    const std::vector<double> lateness = tickLateness(calls, started, Tick);
    std::size_t excused = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        if (perCall[i].size() != 1 || perCall[i - 1].size() != 1)
            continue; // told by heardAsAskedFor()
        const auto next = i + 1 < calls.size() ? calls[i + 1].start : calls[i].start + Tick;
        if (lateness[i] > LateTickMs || droppedOut(recording, calls[i - 1].start, next + Tick)) {
            ++excused;
            continue;
        }
        const double spacing =
            1000.0 *
            (double(perCall[i].front().tone.onset) - double(perCall[i - 1].front().tone.onset)) /
            Recording::Rate;
        if (std::abs(spacing - PaceMs) > PaceSlackMs) {
            qWarning("tick %zu (%s ms late): %s ms after the one before", i + 1,
                     ms(lateness[i]).c_str(), ms(spacing).c_str());
            return false;
        }
    }
    qInfo("%zu of %zu spacings left out: their tick came more than %s ms late, or the server "
          "played nothing for a while",
          excused, calls.size() - 1, ms(LateTickMs).c_str());
    return true;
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

bool noCallPast(const std::vector<ToneCall>& calls, Clock::duration bound)
{
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].end - calls[i].start > bound) {
            qWarning("tick %zu waited %s ms", i + 1,
                     ms(millisecondsOf(calls[i].end - calls[i].start)).c_str());
            return false;
        }
    return true;
}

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

    bool heardToTheEnd(const MonitorRecorder& recorder)
    {
        const auto until = (log->calls.empty() ? Clock::now() : log->calls.back().end) + Tail;
        return QTest::qWaitFor([&] { return recorder.heardUntil() > until; }, 5000);
    }

    // The player ready, the recording under way, and the window open.
    bool readyToListen(const MonitorRecorder& recorder)
    {
        return QTest::qWaitFor([&] { return player->ready() && recorder.recording(); },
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
        qInfo("%s: first call %s ms; calls %s", run, ms(durations.front()).c_str(),
              toText(spreadOf(durations)).c_str());
        qInfo("%s: tick starts against the click + n x 150 ms: %s", run,
              toText(spreadOf(tickLateness(calls, started, Tick))).c_str());
    }

    static void reportTones(const char* run, const std::vector<ToneCall>& calls,
                            const Recording& recording, Clock::time_point clicked)
    {
        const std::vector<PlacedTone> tones = placedTones(recording);
        if (tones.empty())
            return;
        std::vector<double> spacing, lengths, callToOnset, endToReturn;
        for (std::size_t i = 0; i < tones.size(); ++i) {
            lengths.push_back(lengthMs(tones[i].tone));
            if (i > 0)
                spacing.push_back(millisecondsOf(tones[i].onset - tones[i - 1].onset));
        }
        const auto perCall = tonesOfCalls(calls, tones);
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (perCall[i].size() == 1) {
                const HeardTone& tone = perCall[i].front().tone;
                callToOnset.push_back(millisecondsOf(perCall[i].front().onset - calls[i].start));
                endToReturn.push_back(millisecondsOf(
                    calls[i].end - recording.timeOf(double(tone.onset + tone.length))));
            }
        qInfo("%s: onset spacing %s", run, toText(spreadOf(spacing)).c_str());
        qInfo("%s: tone lengths %s", run, toText(spreadOf(lengths)).c_str());
        qInfo("%s: call to onset %s", run, toText(spreadOf(callToOnset)).c_str());
        qInfo("%s: last sample played to return %s", run, toText(spreadOf(endToReturn)).c_str());
        qInfo("%s: click to first onset %s ms; the monitor recorded %s ms after playing; %zu "
              "dropouts of the server's own",
              run, ms(millisecondsOf(tones.front().onset - clicked)).c_str(),
              ms(recording.monitorLag * 1000).c_str(), recording.dropouts.size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(server.isPrivate(), "run this test through scripts/with-pulse.sh");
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
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        if (!sending)
            QVERIFY(click(form->Button3)); // shows the drawing buttons
        QSignalSpy ticks(sending ? form->Timer1 : form->Timer2, &QTimer::timeout);
        const auto clicked = Clock::now();
        QVERIFY(click(sending ? form->Button1 : form->Button4));
        const auto started = Clock::now();
        QVERIFY(ticked(ticks, bits));
        QVERIFY(click(form->Button3));
        QVERIFY(heardToTheEnd(recorder));

        const std::vector<ToneCall>& calls = log->calls;
        const Recording recording = recorder.recorded();
        const char* run = sending ? "sending" : "slow drawing";
        reportRun(run, calls, started);
        reportTones(run, calls, recording, clicked);

        QVERIFY2(recording.dated, "the witness's markers were not heard");
        QCOMPARE(qsizetype(calls.size()), ticks.count()); // one tone asked for per tick
        QCOMPARE(QString::fromStdString(bitsAskedFor(calls)),
                 QString::fromLatin1(MessageBits.data(), qsizetype(calls.size())));
        QVERIFY(std::ranges::all_of(calls, &ToneCall::ready));
        QVERIFY2(heardAsAskedFor(calls, recording, 0), "a tick's tone was not heard as asked for");
    }

    // The whole message, 252 s, on a sink in the desktop's format.
    void wholeSendingRun()
    {
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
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

        QVERIFY2(recording.dated, "the witness's markers were not heard");
        QCOMPARE(qsizetype(calls.size()), qsizetype(MessageLength));
        QCOMPARE(QString::fromStdString(bitsAskedFor(calls)), QString::fromLatin1(MessageBits));
        QVERIFY(std::ranges::all_of(calls, &ToneCall::ready));
        QVERIFY2(heardAsAskedFor(calls, recording, 0), "a tick's tone was not heard as asked for");
        QVERIFY2(heardOnTheBeat(calls, recording, started), "a tone was heard off its beat");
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
        const QByteArray bytes = ToneLibrary().samples(name.toStdString());
        std::vector<std::int16_t> tone(std::size_t(bytes.size()) / sizeof(std::int16_t));
        std::memcpy(tone.data(), bytes.constData(), tone.size() * sizeof(std::int16_t));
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
            QCOMPARE(tones.size(), std::size_t(0));
            QVERIFY(call.end - call.start < 1ms);
            return;
        }
        QCOMPARE(tones.size(), std::size_t(1));
        QCOMPARE(tones.front().tone.frequency, frequency);
        const auto played =
            recording.timeOf(double(tones.front().tone.onset + tones.front().tone.length));
        qInfo("%s: played from %s ms to %s ms after the call's start, which returned at %s ms",
              qPrintable(name), ms(millisecondsOf(tones.front().onset - call.start)).c_str(),
              ms(millisecondsOf(played - call.start)).c_str(),
              ms(millisecondsOf(call.end - call.start)).c_str());
        QVERIFY(recording.dated);
        QVERIFY2(call.end >= played - ClockSlack, "the call returned before its tone was played");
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
        QVERIFY(QTest::qWaitFor([&] { return recorder.heardUntil() > ended + Tail; }, 5000));

        const Recording recording = recorder.recorded();
        qInfo("fast drawing: %lld cells in %s ms, loudest sample %d (the witness's)",
              qlonglong(ticks.count()), ms(millisecondsOf(ended - clicked)).c_str(),
              peakOf(recording.samples));
        QCOMPARE(ticks.count(), qsizetype(MessageLength));
        QCOMPARE(log->calls.size(), std::size_t(0));
        QCOMPARE(placedTones(recording).size(), std::size_t(0));
    }

    // No server at the start: the runs keep their pace in silence, and sound comes by itself
    // once a server starts.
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
        QVERIFY(click(form->Button3));
        const std::vector<ToneCall> sendingCalls = log->calls;

        QSignalSpy drawingTicks(form->Timer2, &QTimer::timeout);
        QVERIFY(click(form->Button4));
        const auto drawingStarted = Clock::now();
        QVERIFY(ticked(drawingTicks, 10));
        QVERIFY(click(form->Button3));
        const std::vector<ToneCall> drawingCalls(
            log->calls.begin() + qsizetype(sendingCalls.size()), log->calls.end());
        reportRun("no server, sending", sendingCalls, sendingCalls.front().start - Tick);
        reportRun("no server, slow drawing", drawingCalls, drawingStarted);

        QVERIFY2(made - begun < Bound, "making the player waited for the missing server");
        QCOMPARE(qsizetype(sendingCalls.size()), sendingTicks.count());
        QCOMPARE(qsizetype(drawingCalls.size()), drawingTicks.count());
        QVERIFY(noCallPast(log->calls, Bound));
        QVERIFY(std::ranges::none_of(log->calls, &ToneCall::ready));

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
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 8));

        server.kill();
        const auto killed = Clock::now();
        const std::size_t killedAt = log->calls.size();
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
        const auto silent = std::ranges::count(calls, false, &ToneCall::ready);
        qInfo("server killed: %lld of %zu ticks silent; sound back %s ms after the kill",
              qlonglong(silent), calls.size(), ms(millisecondsOf(back - killed)).c_str());
        reportRun("server killed", calls, calls.front().start - Tick);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        // The last tone before the kill may have been cut by it.
        QVERIFY2(heardAsAskedFor(calls, heardBefore, 0, killedAt - 1), "not heard before the kill");
        QVERIFY2(heardAsAskedFor(calls, after->recorded(), recordedFrom),
                 "not heard as asked for after the restart");
    }

    // Frozen for longer than any block takes: the stream is given up, and a new one comes after.
    void serverFrozen()
    {
        auto before = std::make_unique<MonitorRecorder>();
        QVERIFY(readyToListen(*before));
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 8));

        server.freeze();
        const std::size_t frozenAt = log->calls.size();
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
        qInfo("server frozen: the first tick after the freeze waited %s ms; sound back %s ms "
              "after the thaw",
              ms(millisecondsOf(calls[frozenAt].end - calls[frozenAt].start)).c_str(),
              ms(millisecondsOf(back - thawed)).c_str());
        reportRun("server frozen", calls, calls.front().start - Tick);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(calls, after.recorded(), recordedFrom),
                 "not heard as asked for after the thaw");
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
        QVERIFY2(std::ranges::all_of(calls, &ToneCall::ready), "the stream was given up");
        const Recording recording = recorder.recorded();
        QVERIFY2(heardAsAskedFor(calls, recording, 0, pausedAt - 1), "not heard before the pause");
        // The tick after the thaw may find the server still catching up.
        QVERIFY2(heardAsAskedFor(calls, recording, thawedAt + 2), "not heard after the pause");
        QVERIFY2(placedTones(recording).size() <= calls.size(), "a tone was played twice");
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

        server.start();
        QTRY_VERIFY_WITH_TIMEOUT(player->ready(), ReadyTimeout);
        qInfo("mute server: ready %s ms after a server started",
              ms(millisecondsOf(Clock::now() - again)).c_str());
    }
};

QTEST_MAIN(TestPulseTonePlayer)
#include "tst_pulsetoneplayer.moc"
