// SPDX-License-Identifier: GPL-3.0-or-later
// The speakers the tone tests are measured on are what they claim: a click is heard behind its
// speaker when the server tells its client it is heard, and a stream moved to another sink, or
// left by an unplugged one, is told the new sink's latency within a second.
#include "support/figures.h"
#include "support/heardtones.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"
#include "support/speakers.h"

#include <QTest>

#include <pulse/pulseaudio.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using namespace listening;

namespace
{

using namespace std::chrono_literals;

constexpr int Rate = Recording::Rate;
constexpr std::int64_t ClickEvery = Rate / 5; // 0.2 s
constexpr std::int64_t ClickLength = Rate * 3 / 100;
constexpr int Clicks = 5;
constexpr double HeardSlackMs = 5;
constexpr double LagStepMs = 1;     // more than the markers' own spread
constexpr double BeatSlackMs = 0.5; // clicks heard on time keep their beat to a few samples
// Told beyond what a sink claims: the null sink's own few ms. The far speaker of PulseAudio, its
// tunnel, keeps only about the latency it is given: 180 to 236 ms, from run to run.
constexpr double NullSinkMs = 10;
constexpr double ClaimSlackMs = 5;
constexpr double FarMs = 200, FarSlackMs = 40;
constexpr auto Followed = 1s; // a new sink's latency is told within this
constexpr int ReadyTimeout = 10000; // ms

// One click of 2000 Hz, heard as a short tone, every 0.2 s from the stream's first sample.
std::int16_t clickAt(std::int64_t position)
{
    const std::int64_t into = position % ClickEvery;
    if (position < ClickEvery || into >= ClickLength)
        return 0;
    return std::int16_t(
        std::lround(12000 * std::sin(2 * std::numbers::pi * 2000 * double(into) / Rate)));
}

std::string ms(double value)
{
    return QString::number(value, 'f', 1).toStdString();
}

// A client's playback stream of clicks into the default sink, fed as the tone player feeds its
// own, and what the server tells it of its timing at each of its requests.
class ClickStream
{
public:
    struct Told {
        Clock::time_point when;
        double position; // seconds of samples the server has read
        double latencyMs;
        std::string sink;
    };

    ClickStream()
    {
        loop = pa_threaded_mainloop_new();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "morvend clicks");
        pa_context_set_state_callback(context, &onContextState, this);
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(loop);
    }
    ~ClickStream()
    {
        pa_threaded_mainloop_stop(loop);
        // Asked of a stream the server ended, a report never comes.
        if (timing) {
            pa_operation_cancel(timing);
            pa_operation_unref(timing);
        }
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
    }
    ClickStream(const ClickStream&) = delete;
    ClickStream& operator=(const ClickStream&) = delete;

    std::vector<Told> told() const
    {
        const std::lock_guard lock(mutex);
        return reports;
    }

    // For a click heard off its time: the latencies the reports near it told, and how much later
    // than the freshest the median one tells it heard.
    std::string spreadNear(std::int64_t sample, Clock::time_point since) const
    {
        const double at = double(sample) / Rate;
        std::vector<double> heard, latency;
        for (const Told& t : told())
            if (t.when >= since && std::abs(t.position - at) < 0.1) {
                heard.push_back(millisecondsOf(t.when.time_since_epoch()) +
                                1000 * (at - t.position) + t.latencyMs);
                latency.push_back(t.latencyMs);
            }
        if (heard.empty())
            return "no reports";
        std::ranges::sort(heard);
        std::ranges::sort(latency);
        return std::to_string(heard.size()) + " reports told " + ms(latency.front()) + " to " +
               ms(latency.back()) + " ms of latency; the median one " +
               ms(heard[heard.size() / 2] - heard.front()) + " ms later than the freshest";
    }

    // When the stream's first sample is heard, as the freshest report between the two times
    // tells: the sound moves on this when the server skips or holds back some of it.
    std::optional<Clock::time_point> toldOrigin(Clock::time_point from,
                                                Clock::time_point to) const
    {
        std::optional<Clock::time_point> origin;
        for (const Told& t : told())
            if (t.when >= from && t.when < to) {
                const auto heard = t.when + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(
                                                    t.latencyMs / 1000 - t.position));
                origin = std::min(origin.value_or(heard), heard);
            }
        return origin;
    }

    // For a stream that stopped: how many reports came, and the last.
    std::string describe() const
    {
        const std::vector<Told> all = told();
        if (all.empty())
            return "no report";
        return std::to_string(all.size()) + " reports, the last " +
               ms(millisecondsOf(Clock::now() - all.back().when)) + " ms ago, on " +
               all.back().sink + ", of " + ms(all.back().latencyMs) +
               " ms; the stream's state " + std::to_string(int(state()));
    }

    pa_stream_state_t state() const
    {
        pa_threaded_mainloop_lock(loop);
        const pa_stream_state_t s = stream ? pa_stream_get_state(stream) : PA_STREAM_UNCONNECTED;
        pa_threaded_mainloop_unlock(loop);
        return s;
    }

    // When the sample is heard, as the freshest report near it tells, of those since `since`:
    // one of a sink the stream has left tells another time.
    std::optional<Clock::time_point> toldHeardAt(std::int64_t sample,
                                                 Clock::time_point since = {}) const
    {
        const double at = double(sample) / Rate;
        std::optional<Clock::time_point> heard;
        for (const Told& t : told())
            if (t.when >= since && std::abs(t.position - at) < 0.1) {
                const auto when = t.when + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(
                                                   at - t.position + t.latencyMs / 1000));
                heard = std::min(heard.value_or(when), when);
            }
        return heard;
    }

private:
    static void onContextState(pa_context* context, void* self)
    {
        auto* clicks = static_cast<ClickStream*>(self);
        if (pa_context_get_state(context) != PA_CONTEXT_READY || clicks->stream)
            return;
        constexpr pa_sample_spec Format{PA_SAMPLE_S16LE, Rate, 1};
        constexpr auto Server = static_cast<std::uint32_t>(-1);
        // As the tone player asks: 300 ms held, requests every 25 ms.
        constexpr pa_buffer_attr Buffer{.maxlength = Server,
                                        .tlength = 3308 * 2,
                                        .prebuf = Server,
                                        .minreq = 276 * 2,
                                        .fragsize = Server};
        clicks->stream = pa_stream_new(context, "clicks", &Format, nullptr);
        pa_stream_set_write_callback(clicks->stream, &onWrite, self);
        pa_stream_connect_playback(clicks->stream, nullptr, &Buffer, PA_STREAM_EARLY_REQUESTS,
                                   nullptr, nullptr);
    }

    static void onWrite(pa_stream* s, std::size_t writable, void* self)
    {
        auto* clicks = static_cast<ClickStream*>(self);
        std::vector<std::int16_t> samples(writable / sizeof(std::int16_t));
        for (std::int16_t& sample : samples)
            sample = clickAt(clicks->written++);
        pa_stream_write(s, samples.data(), samples.size() * sizeof(std::int16_t), nullptr, 0,
                        PA_SEEK_RELATIVE);
        if (!clicks->timing)
            clicks->timing = pa_stream_update_timing_info(s, &onTiming, self);
    }

    static void onTiming(pa_stream* s, int success, void* self)
    {
        auto* clicks = static_cast<ClickStream*>(self);
        const auto now = Clock::now();
        pa_operation_unref(clicks->timing);
        clicks->timing = nullptr;
        const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
        if (!info || !info->playing || info->read_index_corrupt)
            return;
        const char* sink = pa_stream_get_device_name(s);
        const std::lock_guard lock(clicks->mutex);
        clicks->reports.push_back({now, double(info->read_index) / (2.0 * Rate),
                                   double(info->sink_usec) / 1000, sink ? sink : ""});
    }

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_operation* timing = nullptr;
    std::int64_t written = 0;
    mutable std::mutex mutex;
    std::vector<Told> reports;
};

} // namespace

class TestSpeakers : public QObject
{
    Q_OBJECT

    SoundServer server;

    // The first report since `since` that tells the sink and the latency it claims, waited for.
    static std::optional<ClickStream::Told> toldOf(const ClickStream& clicks,
                                                   const std::string& sink, double claimedMs,
                                                   double slackMs, Clock::time_point since)
    {
        std::optional<ClickStream::Told> found;
        const auto tells = [&] {
            for (const ClickStream::Told& t : clicks.told())
                if (t.when >= since && t.sink == sink &&
                    tellsAsClaimed(t.latencyMs, claimedMs, slackMs)) {
                    found = t;
                    return true;
                }
            return false;
        };
        return QTest::qWaitFor(tells, ReadyTimeout) ? found : std::nullopt;
    }

    // How far the recording's lag moves between the witness's markers on either side of the
    // sample, in ms: where it moves, the server lost or added samples in the recording between
    // them, and what lies there is dated off by as much from one side.
    static double lagStepAround(const Recording& recording, std::size_t sample)
    {
        const auto after = std::ranges::lower_bound(recording.lags, sample, {},
                                                    &std::pair<std::size_t, double>::first);
        if (after == recording.lags.begin() || after == recording.lags.end())
            return 0;
        return 1000 * (after->second - std::prev(after)->second);
    }

    // The clicks heard, checked one by one against when the server told them heard.
    struct ClickCheck {
        ClickCheck(const ClickStream& clicks, const Recording& recording, Clock::time_point from)
            : clicks(clicks), recording(recording), from(from), heard(placedTones(recording))
        {
        }

        const ClickStream& clicks;
        const Recording& recording;
        Clock::time_point from;
        std::vector<PlacedTone> heard;
        std::optional<std::pair<std::int64_t, std::size_t>> onTime; // a click, its onset
        int checked = 0, wrong = 0, excused = 0;

        bool passed() const { return checked > 0 && wrong == 0; }

        // Click k against when it was told heard: false where nothing is heard near it.
        bool heardNear(std::int64_t k, Clock::time_point told)
        {
            const auto nearest = std::ranges::min_element(heard, {}, [&](const PlacedTone& t) {
                return std::abs(millisecondsOf(t.onset - told));
            });
            if (nearest == heard.end() || std::abs(millisecondsOf(nearest->onset - told)) > 100) {
                qWarning("click %lld: not heard within 100 ms of when it was told", qlonglong(k));
                return false;
            }
            const double off = millisecondsOf(nearest->onset - told);
            qInfo("click %lld: heard %s ms after it was told", qlonglong(k), ms(off).c_str());
            ++checked;
            if (std::abs(off) <= HeardSlackMs)
                onTime = {k, nearest->tone.onset};
            else
                heardOffTime(k, nearest->tone.onset);
            return true;
        }

        // Click k, heard from sample `onset` on, off its time: left out once where the
        // recording shows why, else wrong.
        void heardOffTime(std::int64_t k, std::size_t onset)
        {
            const double step = lagStepAround(recording, onset);
            // Counted in samples from the last click heard when told: where it lies on their
            // beat, the speaker played it on time, and the server's reports near it were off.
            const double beat =
                onTime ? 1000 * (double(onset - onTime->second) * recording.secondsPerSample -
                                 double((k - onTime->first) * ClickEvery) / Rate)
                       : 1e9;
            const std::string excuse = excuseFor(k, step, beat);
            if (!excuse.empty() && excused++ == 0) {
                qInfo("click %lld: left out, once: %s", qlonglong(k), excuse.c_str());
                return;
            }
            qWarning("click %lld: %s; %s ms off the beat of the clicks before; the recording's "
                     "lag steps by %s ms around it",
                     qlonglong(k), clicks.spreadNear(k * ClickEvery, from).c_str(),
                     ms(beat).c_str(), ms(step).c_str());
            ++wrong;
        }

        // What shows that click k was heard off its time through no fault of the speaker, if
        // anything does.
        std::string excuseFor(std::int64_t k, double step, double beat) const
        {
            return std::abs(step) > LagStepMs
                       ? "the recording's lag steps by " + ms(step) +
                             " ms between the markers around it, where the server lost or added "
                             "samples"
                   : std::abs(beat) <= BeatSlackMs
                       ? "heard on the beat of the clicks before (" + ms(beat) +
                             " ms off it), where the server's reports near it were off: " +
                             clicks.spreadNear(k * ClickEvery, from)
                       : std::string();
        }
    };

    // Each click the server read from `from` on heard in the recording when it told: one it
    // read before may have gone to the sink the stream left. One click at most is left out, and
    // named, where the recording shows that the speaker was not at fault: the witness's markers
    // show that the recording lost or added samples around it, or it is heard on the beat of
    // the clicks before it.
    static bool heardWhenTold(const ClickStream& clicks, const Recording& recording,
                              Clock::time_point from)
    {
        ClickCheck check(clicks, recording, from);
        const std::vector<ClickStream::Told> told = clicks.told();
        const auto since =
            std::ranges::find_if(told, [&](const auto& t) { return t.when >= from; });
        if (since == told.end())
            return false;
        for (auto k = std::int64_t(since->position * Rate) / ClickEvery + 1;; ++k) {
            const auto told = clicks.toldHeardAt(k * ClickEvery, from);
            // Near its end, the recording is dated by markers on one side only.
            if (!told || *told > recording.end() - 300ms)
                break;
            if (!check.heardNear(k, *told))
                return false;
        }
        return check.passed();
    }

    static bool changes() { return qEnvironmentVariableIsSet("MORVEND_OTHER_SINK"); }

    // What a change of sink at `changed`, told at `settled`, did to the stream's sound, as the
    // reports of the 300 ms before the one and after the other tell: how much later it is heard,
    // and how much of that the new latency explains.
    static std::string shiftOf(const ClickStream& clicks, Clock::time_point changed,
                               Clock::time_point settled)
    {
        const auto before = clicks.toldOrigin(changed - 300ms, changed);
        const auto after = clicks.toldOrigin(settled + 100ms, settled + 400ms);
        const std::vector<ClickStream::Told> all = clicks.told();
        const auto latencyAt = [&](Clock::time_point at) {
            double latency = 0;
            for (const ClickStream::Told& t : all)
                if (t.when < at)
                    latency = t.latencyMs;
            return latency;
        };
        if (!before || !after)
            return "no reports around the change";
        const double shift = millisecondsOf(*after - *before);
        const double latency = latencyAt(settled + 400ms) - latencyAt(changed);
        const double rest = shift - latency;
        return "heard " + ms(shift) + " ms later: " + ms(latency) + " ms the new latency, " +
               ms(std::abs(rest)) + " ms " + (rest < 0 ? "skipped" : "held back");
    }

    // A speaker is one of a block at least: PipeWire's forced one, or else what its clients ask
    // for, the 25 ms the clicks ask as the tones do (PipeWire's 1024 samples; PulseAudio's null
    // sink keeps what is asked).
    static double blockMs()
    {
        const int block = qEnvironmentVariableIntValue("MORVEND_BLOCK");
        return block > 0 ? 1000.0 * block / 48000 : 25;
    }

    // The latency told for a sink that claims one: the null sink behind it adds a few ms.
    static bool tellsAsClaimed(double toldMs, double claimedMs, double slackMs = ClaimSlackMs)
    {
        return toldMs >= claimedMs - slackMs &&
               toldMs <= std::max(claimedMs, blockMs()) + std::max(NullSinkMs, slackMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(server.isPrivate(), "run this test through scripts/with-pulse.sh");
    }

    // The default speaker tells its latency, and its clicks are heard behind it just then.
    void toldAndHeard()
    {
        MonitorRecorder recorder;
        ClickStream clicks;
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recording() && !clicks.told().empty(), ReadyTimeout);
        const auto started = clicks.told().front().when;
        const auto last = (Clicks + 2) * ClickEvery;
        QTRY_VERIFY_WITH_TIMEOUT(clicks.toldHeardAt(last) &&
                                     recorder.heardUntil() > *clicks.toldHeardAt(last),
                                 ReadyTimeout);
        const Recording recording = recorder.recorded();
        QVERIFY2(recording.dated, "the witness's markers were not heard");
        const ClickStream::Told latest = clicks.told().back();
        const int claimed = speakers::latencyMs();
        qInfo("%s: claims %d ms, tells %s ms", latest.sink.c_str(), claimed,
              ms(latest.latencyMs).c_str());
        QCOMPARE(QString::fromStdString(latest.sink), QString::fromStdString(speakers::played()));
        QVERIFY2(tellsAsClaimed(latest.latencyMs, claimed),
                 "the speaker tells another latency than it claims");
        QVERIFY2(heardWhenTold(clicks, recording, started), "a click was heard off its time");
    }

    // Moved to a speaker of 200 ms, to a sink without latency and back, the stream is told each
    // one's latency within a second; the clicks on the far speaker are heard when told. The far
    // speaker is reached from the default one, as the tone tests reach it.
    void movesAreTold()
    {
        if (!changes())
            QSKIP("needs the sinks to change to: --changes");
        MonitorRecorder recorder;
        ClickStream clicks;
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recording() && !clicks.told().empty(), ReadyTimeout);
        const std::string other = qEnvironmentVariable("MORVEND_OTHER_SINK").toStdString();
        const std::string far = qEnvironmentVariable("MORVEND_FAR_SPEAKER").toStdString();
        struct Move {
            std::string sink;
            double claimedMs, slackMs = ClaimSlackMs;
        };
        for (const Move& move : {Move{far, FarMs, FarSlackMs}, Move{other, 0},
                                 Move{speakers::played(), double(speakers::latencyMs())}}) {
            const auto moved = Clock::now();
            QCOMPARE(speakers::moveStreams(move.sink), 1);
            const auto told = toldOf(clicks, move.sink, move.claimedMs, move.slackMs, moved);
            QVERIFY2(told, clicks.describe().c_str());
            QTest::qWait(400);
            qInfo("moved to %s: told it, and %s ms of latency, %s ms after the move; %s",
                  move.sink.c_str(), ms(told->latencyMs).c_str(),
                  ms(millisecondsOf(told->when - moved)).c_str(),
                  shiftOf(clicks, moved, told->when).c_str());
            QVERIFY2(told->when - moved < Followed, "the new sink was told late");
            // Once the move has settled: while the graph changes, the recording may lose a block.
            if (move.sink == far) {
                QTest::qWait(1400);
                QTRY_VERIFY_WITH_TIMEOUT(recorder.heardUntil() > Clock::now() - 100ms,
                                         ReadyTimeout);
                QVERIFY2(heardWhenTold(clicks, recorder.recorded(), told->when + 500ms),
                         "a click on the far speaker was heard off its time");
            }
        }
    }

    // The sink the stream plays into unplugged: the server moves it to a sink that remains, and
    // tells it so within a second, or it ends it. The default sink goes last: on PulseAudio, with
    // it go the far speaker, its tunnel, and with the other sink gone before, every sink.
    void unplugged_data()
    {
        QTest::addColumn<QString>("sink");
        QTest::addColumn<double>("claimedMs");
        QTest::addColumn<double>("slackMs");
        QTest::newRow("the other sink")
            << qEnvironmentVariable("MORVEND_OTHER_SINK") << 0.0 << ClaimSlackMs;
        QTest::newRow("the far speaker")
            << qEnvironmentVariable("MORVEND_FAR_SPEAKER") << FarMs << FarSlackMs;
        QTest::newRow("the default sink") << QString::fromStdString(speakers::played())
                                          << double(speakers::latencyMs()) << ClaimSlackMs;
    }

    void unplugged()
    {
        QFETCH(QString, sink);
        QFETCH(double, claimedMs);
        QFETCH(double, slackMs);
        if (!changes())
            QSKIP("needs the sinks to change to: --changes");
        ClickStream clicks;
        QTRY_VERIFY_WITH_TIMEOUT(!clicks.told().empty(), ReadyTimeout);
        const auto moved = Clock::now();
        QCOMPARE(speakers::moveStreams(sink.toStdString()), 1);
        QVERIFY2(toldOf(clicks, sink.toStdString(), claimedMs, slackMs, moved),
                 clicks.describe().c_str());
        QTest::qWait(300);
        const auto unplugged = Clock::now();
        QVERIFY(speakers::unplug(sink.toStdString()));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return clicks.state() != PA_STREAM_READY ||
                                clicks.told().back().sink != sink.toStdString();
                     },
                     ReadyTimeout),
                 clicks.describe().c_str());
        const auto left = Clock::now();
        if (clicks.state() != PA_STREAM_READY) {
            qInfo("unplugged %s: the stream ended (state %d) after %s ms", qPrintable(sink),
                  int(clicks.state()), ms(millisecondsOf(left - unplugged)).c_str());
            return;
        }
        QTest::qWait(400);
        const ClickStream::Told last = clicks.told().back();
        qInfo("unplugged %s: the stream moved to %s after %s ms, told %s ms of latency; %s",
              qPrintable(sink), last.sink.c_str(), ms(millisecondsOf(left - unplugged)).c_str(),
              ms(last.latencyMs).c_str(), shiftOf(clicks, unplugged, left).c_str());
        QVERIFY2(left - unplugged < Followed, "the stream was told late where it went");
    }
};

QTEST_MAIN(TestSpeakers)
#include "tst_speakers.moc"
