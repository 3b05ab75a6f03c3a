// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/listening.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"

#include "tones/pulsetoneplayer.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{

using namespace std::chrono_literals;

constexpr int SendingBits = 40;
constexpr int DrawingCells = 30;
constexpr auto Bound = 300ms; // the longest any tick may wait for the sound server
constexpr auto Tick = 150ms;
constexpr auto Tail = 300ms;        // the last tone is in the recording this long after its call
constexpr int ReadyTimeout = 10000; // ms

// For one message: the text lives until the end of the full expression.
std::string ms(double value)
{
    return QString::number(value, 'f', 1).toStdString();
}

QString expectedBits(std::size_t count)
{
    return QString::fromLatin1(MessageBits.data(), qsizetype(count));
}

// Calls in [from, to) made while connected were heard once, as asked; the others not at all.
bool heardAsAskedFor(const std::vector<ToneCall>& calls, const std::vector<PlacedTone>& tones,
                     std::size_t from, std::size_t to = std::size_t(-1))
{
    const auto perCall = tonesOfCalls(calls, tones);
    to = std::min(to, calls.size());
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t expected = calls[i].ready ? 1 : 0;
        const char bit = calls[i].name == "hoch" ? '1' : '0';
        const bool right = perCall[i].size() == expected &&
                           (expected == 0 || bitOf(perCall[i].front().tone) == bit);
        if (!right) {
            qWarning("tick %zu (%s, %s): %zu tones heard, the first as '%c'", i + 1,
                     calls[i].name.c_str(), calls[i].ready ? "connected" : "not connected",
                     perCall[i].size(), perCall[i].empty() ? '-' : bitOf(perCall[i].front().tone));
            return false;
        }
    }
    return true;
}

bool noCallPast(const std::vector<ToneCall>& calls, Clock::duration bound)
{
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].end - calls[i].start > bound) {
            qWarning("tick %zu waited %s ms", i + 1,
                     ms(milliseconds(calls[i].end - calls[i].start)).c_str());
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

    static void reportTones(const char* run, const std::vector<PlacedTone>& tones,
                            Clock::time_point clicked)
    {
        if (tones.empty())
            return;
        std::vector<double> spacing, lengths;
        for (std::size_t i = 0; i < tones.size(); ++i) {
            lengths.push_back(1000.0 * double(tones[i].tone.length) / Recording::Rate);
            if (i > 0)
                spacing.push_back(milliseconds(tones[i].onset - tones[i - 1].onset));
        }
        qInfo("%s: onset spacing %s", run, toText(spreadOf(spacing)).c_str());
        qInfo("%s: tone lengths %s", run, toText(spreadOf(lengths)).c_str());
        qInfo("%s: click to first onset %s ms", run,
              ms(milliseconds(tones.front().onset - clicked)).c_str());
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
        QTRY_VERIFY_WITH_TIMEOUT(player->ready() && recorder.recording(), ReadyTimeout);
        QVERIFY(openWindow());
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
        const std::vector<PlacedTone> tones = placedTones(recorder.recorded());
        const char* run = sending ? "sending" : "slow drawing";
        reportRun(run, calls, started);
        reportTones(run, tones, clicked);

        QCOMPARE(qsizetype(calls.size()), ticks.count()); // one tone asked for per tick
        QCOMPARE(QString::fromStdString(bitsAskedFor(calls)), expectedBits(calls.size()));
        QCOMPARE(QString::fromStdString(bitsHeard(tones)), expectedBits(calls.size()));
        QVERIFY2(heardAsAskedFor(calls, tones, 0), "a tick's tone was not heard in its tick");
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
              ms(milliseconds(call.end - call.start)).c_str());
        if (frequency == 0) {
            QCOMPARE(tones.size(), std::size_t(0));
            return;
        }
        QCOMPARE(tones.size(), std::size_t(1));
        QCOMPARE(tones.front().tone.frequency, frequency);
        const auto heardEnd =
            recording.timeOf(double(tones.front().tone.onset + tones.front().tone.length));
        qInfo("%s: heard from %s ms to %s ms after the call's start, which returned at %s ms",
              qPrintable(name), ms(milliseconds(tones.front().onset - call.start)).c_str(),
              ms(milliseconds(heardEnd - call.start)).c_str(),
              ms(milliseconds(call.end - call.start)).c_str());
        // The call waits for the tone: it cannot be over before most of it has been played.
        QVERIFY2(call.end - call.start >= 60ms, "the call returned before the tone was played out");
    }

    void fastDrawingIsSilent()
    {
        MonitorRecorder recorder;
        QTRY_VERIFY_WITH_TIMEOUT(player->ready() && recorder.recording(), ReadyTimeout);
        QVERIFY(openWindow());
        QVERIFY(click(form->Button3));
        QSignalSpy ticks(form->Timer2, &QTimer::timeout);
        const auto clicked = Clock::now();
        QVERIFY(click(form->Button6));
        while (form->Timer2->isActive())
            QVERIFY(ticks.wait(2000));
        const auto ended = Clock::now();
        QVERIFY(QTest::qWaitFor([&] { return recorder.heardUntil() > ended + Tail; }, 5000));

        const Recording recording = recorder.recorded();
        qInfo("fast drawing: %lld cells in %s ms, loudest sample %d", qlonglong(ticks.count()),
              ms(milliseconds(ended - clicked)).c_str(), peakOf(recording.samples));
        QCOMPARE(ticks.count(), qsizetype(MessageLength));
        QCOMPARE(log->calls.size(), std::size_t(0));
        QCOMPARE(placedTones(recording).size(), std::size_t(0));
    }

    void noServer()
    {
        server.kill();
        QTRY_VERIFY(!server.listening());
        const auto begun = Clock::now();
        makePlayer();
        const auto made = Clock::now();
        QVERIFY(openWindow());
        qInfo("no server: the player was made in %s ms", ms(milliseconds(made - begun)).c_str());

        QSignalSpy sendingTicks(form->Timer1, &QTimer::timeout);
        QVERIFY(click(form->Button1));
        const auto sendingStarted = Clock::now();
        QVERIFY(ticked(sendingTicks, 20));
        QVERIFY(click(form->Button3));
        const std::vector<ToneCall> sendingCalls = log->calls;

        QSignalSpy drawingTicks(form->Timer2, &QTimer::timeout);
        QVERIFY(click(form->Button4));
        const auto drawingStarted = Clock::now();
        QVERIFY(ticked(drawingTicks, 10));
        QVERIFY(click(form->Button3));
        const std::vector<ToneCall> drawingCalls(
            log->calls.begin() + qsizetype(sendingCalls.size()), log->calls.end());
        reportRun("no server, sending", sendingCalls, sendingStarted);
        reportRun("no server, slow drawing", drawingCalls, drawingStarted);

        QVERIFY2(made - begun < Bound, "making the player waited for the missing server");
        QCOMPARE(qsizetype(sendingCalls.size()), sendingTicks.count());
        QCOMPARE(qsizetype(drawingCalls.size()), drawingTicks.count());
        QVERIFY(noCallPast(log->calls, Bound));
        QVERIFY(std::ranges::none_of(log->calls, &ToneCall::ready));
    }

    void serverKilled()
    {
        auto before = std::make_unique<MonitorRecorder>();
        QTRY_VERIFY_WITH_TIMEOUT(player->ready() && before->recording(), ReadyTimeout);
        QVERIFY(openWindow());
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(click(form->Button1));
        QVERIFY(ticked(ticks, 8));

        server.kill();
        const auto killed = Clock::now();
        const std::size_t killedAt = log->calls.size();
        const std::vector<PlacedTone> heardBefore = placedTones(before->recorded());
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
              qlonglong(silent), calls.size(), ms(milliseconds(back - killed)).c_str());
        reportRun("server killed", calls, calls.front().start - Tick);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        // The last tone before the kill may not have reached the recording.
        QVERIFY2(heardAsAskedFor(calls, heardBefore, 0, killedAt - 1), "not heard before the kill");
        QVERIFY2(heardAsAskedFor(calls, placedTones(after->recorded()), recordedFrom),
                 "not heard as asked for after the restart");
    }

    void serverFrozen()
    {
        MonitorRecorder before;
        QTRY_VERIFY_WITH_TIMEOUT(player->ready() && before.recording(), ReadyTimeout);
        QVERIFY(openWindow());
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(click(form->Button1));
        QVERIFY(ticked(ticks, 8));

        server.freeze();
        const std::size_t frozenAt = log->calls.size();
        QVERIFY(ticked(ticks, 12)); // the run goes on while the server does not answer
        server.thaw();
        const auto thawed = Clock::now();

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
              ms(milliseconds(calls[frozenAt].end - calls[frozenAt].start)).c_str(),
              ms(milliseconds(back - thawed)).c_str());
        reportRun("server frozen", calls, calls.front().start - Tick);

        QCOMPARE(qsizetype(calls.size()), ticks.count());
        QVERIFY(noCallPast(calls, Bound));
        QVERIFY2(heardAsAskedFor(calls, placedTones(after.recorded()), recordedFrom),
                 "not heard as asked for after the thaw");
    }
};

QTEST_MAIN(TestPulseTonePlayer)
#include "tst_pulsetoneplayer.moc"
