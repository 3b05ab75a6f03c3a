// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/figures.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"
#include "support/speakerchange.h"
#include "support/speakers.h"
#include "support/tonecalllog.h"
#include "support/verdict.h"
#include "support/waiting.h"
#include "support/echowatch.h"
#include "support/watching.h"

#include "tones/pulsetoneplayer.h"
#include "tones/tonelibrary.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <sched.h>

using namespace listening;

namespace
{

constexpr int SendingBits = 40;
constexpr int DrawingCells = 30;
constexpr auto Bound = 300ms;       // a call that holds the UI thread longer hangs
constexpr int ReadyTimeout = 10000; // ms
// A busy machine keeps the window's thread waiting this long, from a while after it heard of a
// tone: the next tone told heard reaches it late, and a tick comes late.
constexpr auto Hold = 200ms, HoldAfter = 100ms;

// For one message: the text lives until the end of the full expression.
std::string ms(double value)
{
    return QString::number(value, 'f', 1).toStdString();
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

// The verdict on the log's calls in [from, to) against the recording (verdict.h): each heard as
// asked for and on its run's beat, nothing heard that none asked for; with the echo field
// watched, its digits too. Untimed, each tone played is told heard, and the digits come in order.
bool heardAsAskedFor(const ToneCallLog& log, const Recording& recording, std::size_t from,
                     std::size_t to = std::size_t(-1), const EchoWatch* echo = nullptr)
{
    const Run run{log.calls,
                  recording,
                  log.stops,
                  from,
                  to,
                  speakerLatency(),
                  echo ? &echo->changes : nullptr,
                  timed()};
    return told(judge(run), run);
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

// The last call whose tick came before the moment.
std::size_t lastBefore(const std::vector<ToneCall>& calls, Clock::time_point moment)
{
    std::size_t last = 0;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].start < moment)
            last = i;
    return last;
}

// The tones of the calls up to `last`, the last before the STOP, begin no later than it may keep
// them (stopReach()).
bool keptWithinReach(const std::vector<ToneCall>& calls, const std::vector<PlacedTone>& tones,
                     std::size_t last, Clock::time_point clicked, const ServerPace& server)
{
    const auto latest = stopReach(clicked, server);
    qInfo("the server tells %s ms of latency and a block of %s ms: tones may begin until %s ms "
          "after the click",
          ms(millisecondsOf(server.latency)).c_str(), ms(millisecondsOf(server.block)).c_str(),
          ms(millisecondsOf(latest - clicked)).c_str());
    const HeardCalls heard = hearCalls(calls, tones);
    for (std::size_t i = 0; i <= last; ++i)
        if (!heard.perCall[i].empty() && heard.perCall[i].front().onset > latest) {
            qWarning("tone %zu began %s ms after the click", i + 1,
                     ms(millisecondsOf(heard.perCall[i].front().onset - clicked)).c_str());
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
    bool heldUpAsMeant() const
    {
        const std::vector<ToneCall>& calls = log->calls;
        const std::vector<double> lateness = ticksLate(calls, log->stops);
        const auto late = std::ranges::max_element(lateness);
        double heardLate = 0;
        for (const ToneCall& call : calls)
            if (call.told && call.ended)
                heardLate = std::max(heardLate, millisecondsOf(*call.ended - *call.told));
        qInfo("held up: tick %zu came %s ms late; the window heard of a tone %s ms after the "
              "player told it",
              std::size_t(late - lateness.begin()) + 1, ms(*late).c_str(), ms(heardLate).c_str());
        return *late > LateTickMs && heardLate > millisecondsOf(ToldLate);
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

    // The player ready, the recording under way, and the window open.
    bool readyToListen(const MonitorRecorder& recorder)
    {
        return waitFor([&] { return player->ready() && recorder.recording(); },
                               ReadyTimeout) &&
               openWindow();
    }

    // Sends from the start of a run until `count` ticks have come.
    bool sent(QSignalSpy& ticks, int count) { return click(form->Button1) && ticked(ticks, count); }

    void reportRun(const char* run, const std::vector<ToneCall>& calls) const
    {
        const std::vector<double> durations = callDurations(calls);
        if (durations.empty())
            return;
        qInfo("%s: calls hold the UI thread %s", run, toText(spreadOf(durations)).c_str());
        qInfo("%s: ticks late against their run's grid: %s", run,
              toText(spreadOf(ticksLate(calls, log->stops))).c_str());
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
        const HeardCalls heard = hearCalls(calls, tones);
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (heard.perCall[i].size() == 1 && calls[i].told) {
                const PlacedTone& tone = heard.perCall[i].front();
                callToOnset.push_back(millisecondsOf(tone.onset - calls[i].start));
                endToTold.push_back(millisecondsOf(*calls[i].told - endOf(tone, recording)));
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
        if (heldAt > 0) {
            QVERIFY(waitFor([&] { return heardOf(heldAt); }, 5000));
            holdUp();
        }
        QVERIFY(ticked(ticks, bits - int(ticks.count())));
        // The tones still in flight are heard, and their digits or cells shown, after STOP.
        form->Timer1->stop();
        form->Timer2->stop();
        QVERIFY(heardToTheEnd(log->calls, recorder));

        const std::vector<ToneCall>& calls = log->calls;
        const Recording recording = recorder.recorded();
        const char* run = sending ? "sending" : "slow drawing";
        reportRun(run, calls);
        reportTones(run, calls, recording, clicked);

        QVERIFY2(!timed() || recording.dated, "the witness's markers were not heard");
        QCOMPARE(qsizetype(calls.size()), ticks.count()); // one tone asked for per tick
        QCOMPARE(QString::fromStdString(bitsAskedFor(calls)),
                 QString::fromLatin1(MessageBits.data(), qsizetype(calls.size())));
        QVERIFY(std::ranges::all_of(calls, &ToneCall::played));
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(*log, recording, 0, calls.size(), sending ? &echo : nullptr),
                 "a tick's tone was not heard as asked for, or its digit not shown");
        if (heldAt > 0 && timed())
            QVERIFY(heldUpAsMeant());
        if (!sending)
            QCOMPARE(form->controller().paintedCells(), bits);
    }

    // What runs without a server left to check: the calls of each and the ticks that came.
    struct SilentRuns {
        std::vector<ToneCall> sendingCalls, drawingCalls;
        qsizetype sendingTicks = 0, drawingTicks = 0;
    };

    // Sends 20 bits, then draws 10 cells slowly, each run stopped after.
    void runWithoutServer(SilentRuns& runs)
    {
        QSignalSpy sendingTicks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(sendingTicks, 20));
        QCOMPARE(form->controller().sentBits(), 20);
        QVERIFY(click(form->Button3));
        runs.sendingCalls = log->calls;

        QSignalSpy drawingTicks(form->Timer2, &QTimer::timeout);
        QVERIFY(click(form->Button4));
        QVERIFY(ticked(drawingTicks, 10));
        QCOMPARE(form->controller().paintedCells(), 10);
        QVERIFY(click(form->Button3));
        runs.drawingCalls.assign(log->calls.begin() + qsizetype(runs.sendingCalls.size()),
                                 log->calls.end());
        reportRun("no server, sending", runs.sendingCalls);
        reportRun("no server, slow drawing", runs.drawingCalls);
        runs.sendingTicks = sendingTicks.count();
        runs.drawingTicks = drawingTicks.count();
    }

    // A server started: the player gets ready by itself, and the next tone is heard.
    void soundOnceAServerStarts()
    {
        server.start();
        const auto startedServer = Clock::now();
        QTRY_VERIFY_WITH_TIMEOUT(player->ready(), ReadyTimeout);
        qInfo("no server: ready %s ms after a server started",
              ms(millisecondsOf(Clock::now() - startedServer)).c_str());
        MonitorRecorder recorder;
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recording(), ReadyTimeout);
        const std::size_t first = log->calls.size();
        log->play("hoch");
        QVERIFY(heardToTheEnd(log->calls, recorder));
        QVERIFY2(heardAsAskedFor(*log, recorder.recorded(), first),
                 "no sound after the server started");
    }

    // What a sending run through the server's kill and its start again leaves to judge.
    struct KilledRun {
        std::size_t killedAt = 0; // the calls before the kill
        Clock::time_point killed, back;
        Recording heardBefore;
        std::unique_ptr<MonitorRecorder> after;
        std::size_t recordedFrom = 0; // the first call the new server's recording holds whole
    };

    // The server killed once the tones so far are heard: the loss noticed, the run going on.
    void killMidRun(QSignalSpy& ticks, std::unique_ptr<MonitorRecorder> before, KilledRun& run)
    {
        run.killedAt = log->calls.size();
        QVERIFY(heardToTheEnd(log->calls, *before)); // the tones so far, before the kill
        server.kill();
        run.killed = Clock::now();
        run.heardBefore = before->recorded();
        before.reset();
        QVERIFY2(tickedUntil(
                     ticks, [&] { return !player->ready(); }, 5),
                 "the loss went unnoticed");
        QVERIFY(ticked(ticks, 5)); // the run goes on in silence
    }

    // The server started again: recorded once it listens, then the sound back, for ten ticks.
    void startAgainMidRun(QSignalSpy& ticks, KilledRun& run)
    {
        server.start();
        QVERIFY2(tickedUntil(
                     ticks,
                     [&] {
                         if (!run.after && server.listening())
                             run.after = std::make_unique<MonitorRecorder>();
                         return run.after && run.after->recording();
                     },
                     40),
                 "the new server cannot be recorded");
        run.recordedFrom = log->calls.size() + 1; // the next tick is all recorded
        QVERIFY2(tickedUntil(
                     ticks, [&] { return player->ready(); }, 40),
                 "the sound did not come back");
        run.back = Clock::now();
        QVERIFY(ticked(ticks, 10));
        QVERIFY(click(form->Button3));
        QVERIFY(heardToTheEnd(log->calls, *run.after));
    }

    // Each tick asked for its tone at once, heard as asked for before the kill and after the
    // start again, and its digit shown.
    void judgeKilledRun(const QSignalSpy& ticks, const KilledRun& run)
    {
        const std::vector<ToneCall>& calls = log->calls;
        const auto silent =
            std::ranges::count_if(calls, [](const ToneCall& call) { return !call.played(); });
        qInfo("server killed: %lld of %zu ticks silent; sound back %s ms after the kill",
              qlonglong(silent), calls.size(), ms(millisecondsOf(run.back - run.killed)).c_str());
        reportRun("server killed", calls);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(*log, run.heardBefore, 0, run.killedAt),
                 "not heard before the kill");
        QVERIFY2(heardAsAskedFor(*log, run.after->recorded(), run.recordedFrom),
                 "not heard as asked for after the restart");
        QVERIFY(waitFor([&] { return form->controller().sentBits() == shownDigits(calls); }));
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
        QVERIFY(ticked(ticks, MessageLength));
        QVERIFY(heardToTheEnd(log->calls, recorder));

        const std::vector<ToneCall>& calls = log->calls;
        const Recording recording = recorder.recorded();
        reportRun("whole run", calls);
        reportTones("whole run", calls, recording, clicked);

        QVERIFY2(!timed() || recording.dated, "the witness's markers were not heard");
        QCOMPARE(qsizetype(calls.size()), qsizetype(MessageLength));
        QCOMPARE(QString::fromStdString(bitsAskedFor(calls)), QString::fromLatin1(MessageBits));
        QVERIFY(std::ranges::all_of(calls, &ToneCall::played));
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(*log, recording, 0, calls.size(), &echo),
                 "a tick's tone was not heard as asked for, or its digit not shown");
        QCOMPARE(form->controller().mode(), TransmissionController::Mode::Sent);
    }

    // STOP while tones are on their way to the speaker: the one being heard plays to its end
    // and its digit still appears; no tone begins later than what the server has taken, or takes
    // with its next block, and no digit appears but those of tones heard.
    void stopsWhileTonesAreOnTheirWay_data()
    {
        QTest::addColumn<int>("after"); // ms after a tick
        QTest::addColumn<bool>("again"); // SENDEN in the place of STOP: the run begins again
        // The tick's tone is taken back 5 ms after it, and 30 ms after it too, though then it lies
        // less than a desktop's block beyond what the server is about to take; later it is heard.
        for (const int after : {5, 30, 75, 145})
            QTest::addRow("STOP %d ms after a tick", after) << after << false;
        // SENDEN again: a tick's tone taken back 5 ms after it, mostly heard 60 ms after; the new
        // run's first heard for the new run either way.
        for (const int after : {5, 60})
            QTest::addRow("SENDEN again %d ms after a tick", after) << after << true;
    }

    void stopsWhileTonesAreOnTheirWay()
    {
        QFETCH(int, after);
        QFETCH(bool, again);
        MonitorRecorder recorder;
        QVERIFY(readyToListen(recorder));
        recorder.playAlongside({}); // silence, for the server to tell its latency and block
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
        QVERIFY(heardToTheEnd(log->calls, recorder));

        const std::vector<ToneCall>& calls = log->calls;
        const Recording recording = recorder.recorded();
        const std::size_t last = lastBefore(calls, clicked);
        qInfo("%zu tones stopped; the last tick %s ms before the click",
              std::size_t(std::ranges::count(calls, true, &ToneCall::stopped)),
              ms(millisecondsOf(clicked - calls[last].start)).c_str());
        QVERIFY2(heardAsAskedFor(*log, recording, 0, calls.size(), &echo),
                 "a tick's tone was not heard as asked for, or its digit not shown");
        const std::optional<ServerPace> server = recorder.toldAlongside();
        QVERIFY2(server, "the server told nothing of a stream beside the tones");
        QVERIFY2(!timed() || keptWithinReach(calls, placedTones(recording), last, clicked, *server),
                 "STOP kept a tone the server had not taken, nor was about to take");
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
        QVERIFY(heardToTheEnd(log->calls, recorder));
        QCOMPARE(form->controller().paintedCells(), MessageLength);
        QVERIFY2(heardAsAskedFor(*log, recorder.recorded(), 0),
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
        QVERIFY(heardToTheEnd(log->calls, recorder));
        const std::vector<ToneCall>& calls = log->calls;
        reportTones("first tones", calls, recorder.recorded(), calls.front().start - Tick);
        QVERIFY2(calls.front().played(), "the first tone was not played");
        QVERIFY2(heardAsAskedFor(*log, recorder.recorded(), 0), "not heard as asked for");
    }

    // The user picks another speaker in the middle of a run, or unplugs the one it plays on:
    // the tones go on on the new one within half a second and its latency, at most one bit lost
    // at the moment of the change, and the digits follow the new speaker's latency.
    void speakerChanges_data()
    {
        QTest::addColumn<int>("change"); // a SpeakerChange::Kind
        QTest::newRow("moved to another sink") << int(SpeakerChange::Kind::Other);
        QTest::newRow("moved to a speaker of 200 ms") << int(SpeakerChange::Kind::Far);
        QTest::newRow("the speaker unplugged") << int(SpeakerChange::Kind::Unplugged);
    }

    void speakerChanges()
    {
        QFETCH(int, change);
        if (!SpeakerChange::possible())
            QSKIP("needs sinks to change to: with-pulse.sh or with-pipewire.sh --changes");
        SpeakerChange changing(SpeakerChange::Kind{change});
        QVERIFY(changing.recording());
        QVERIFY(waitFor([&] { return player->ready(); }, ReadyTimeout) && openWindow());
        const std::optional<std::string> failed = changing.run(*form, log->calls, 20, 20);
        QVERIFY2(!failed, failed.value_or("").c_str());

        const std::vector<ToneCall>& calls = log->calls;
        QVERIFY(waitFor([&] { return form->controller().sentBits() == shownDigits(calls); }));
        if (!timed())
            return;
        const std::string asked = bitsAskedFor(calls), heard = changing.bitsHeard();
        qInfo("%s to %s: %zu tones before the change, %zu after; the first after %s ms",
              changing.from.c_str(), changing.to.c_str(), changing.before.size(),
              changing.after.size(),
              changing.firstAfterMs() ? ms(*changing.firstAfterMs()).c_str() : "-");
        qInfo("asked %s, heard %s", asked.c_str(), heard.c_str());
        QVERIFY2(changing.cameSoon(), "nothing heard after the change, or late on the new speaker");
        // The bits heard, before and after, are those asked for, but for the one heard at the
        // change: lost, cut, or heard on both speakers.
        QVERIFY2(oneBitAmiss(asked, heard),
                 "more than one bit lost, or bits heard wrong or out of order");
        // Each tone a second after the change whole, and told heard as the new speaker played it.
        QVERIFY2(heardAsAskedFor(*log, changing.heardAfter, changing.settled),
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
        QVERIFY(heardToTheEnd(log->calls, recorder));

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
        QVERIFY(heardToTheEnd(log->calls, recorder));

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
        QVERIFY2(heardAsAskedFor(*log, recording, 0), "not heard as asked for");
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

        SilentRuns runs;
        runWithoutServer(runs);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(made - begun < Bound, "making the player waited for the missing server");
        QCOMPARE(qsizetype(runs.sendingCalls.size()), runs.sendingTicks);
        QCOMPARE(qsizetype(runs.drawingCalls.size()), runs.drawingTicks);
        QVERIFY(noCallPast(log->calls, Bound));
        QVERIFY(std::ranges::none_of(log->calls, &ToneCall::played));

        soundOnceAServerStarts();
    }

    void serverKilled()
    {
        auto before = std::make_unique<MonitorRecorder>();
        QVERIFY(readyToListen(*before));
        const EchoWatch echo(form->Edit1);
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(sent(ticks, 8));

        KilledRun run;
        killMidRun(ticks, std::move(before), run);
        if (QTest::currentTestFailed())
            return;
        startAgainMidRun(ticks, run);
        if (QTest::currentTestFailed())
            return;
        judgeKilledRun(ticks, run);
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
        QVERIFY(heardToTheEnd(log->calls, after));

        const std::vector<ToneCall>& calls = log->calls;
        qInfo("server frozen: sound back %s ms after the thaw",
              ms(millisecondsOf(back - thawed)).c_str());
        reportRun("server frozen", calls);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(*log, after.recorded(), recordedFrom),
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
        QVERIFY(heardToTheEnd(log->calls, recorder));

        const std::vector<ToneCall>& calls = log->calls;
        reportRun("server paused", calls);
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(player->ready(), "the stream was given up");
        const Recording recording = recorder.recorded();
        // The tones on their way when the server stood still may come late; those after the
        // thaw come on the stream kept.
        QVERIFY2(heardAsAskedFor(*log, recording, 0, pausedAt - 3), "not heard before the pause");
        QVERIFY2(heardAsAskedFor(*log, recording, thawedAt + 2), "not heard after the pause");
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
