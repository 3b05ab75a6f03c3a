// SPDX-License-Identifier: GPL-3.0-or-later
// bench_tones [BITS=60], under scripts/with-pulse.sh or scripts/with-pipewire.sh: a sending run,
// then the same tones pre-placed on the 150 ms grid in one continuous stream as a reference
// (at most 200 of them), both recorded; prints their figures side by side against the targets.
#include "support/listening.h"
#include "support/monitorrecorder.h"
#include "support/soundserver.h"

#include "tones/pulsetoneplayer.h"
#include "tones/tonelibrary.h"
#include "tones/toneschedule.h"
#include "transmission/message.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

using namespace listening;

namespace
{

using namespace std::chrono_literals;

constexpr auto Tick = 150ms;
constexpr auto Tail = 500ms;
constexpr std::size_t ReferenceTones = 200;
constexpr auto ReferenceLeadIn = 200ms;
constexpr auto IdleWait = 2s;     // for the stream to stop after the run
constexpr auto IdleTime = 5s;     // over which the tone thread's CPU is measured
constexpr auto SlotBefore = 30ms; // a slot: from a little before a tone is due to the next one

// Runs the event loop until the condition holds or the time is up; no sleeping in between.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

// One tone asked for, and the time in which it is to be heard.
struct Slot {
    char bit = '0';
    Clock::time_point from, to;
};

// What a run's slots were heard as.
struct Judged {
    std::vector<std::optional<PlacedTone>> once;   // per slot: the tone heard once and right
    std::vector<double> lengths, spacing, offPace; // ms
    std::size_t split = 0, missing = 0, wrong = 0, extra = 0, droppedOut = 0;
};

// Tells where a fault lay against the server's own dropouts.
void tell(const char* run, std::size_t slot, const char* fault, const Recording& recording,
          const std::vector<PlacedTone>& in, Clock::time_point due)
{
    double nearest = 1e9;
    for (const auto& dropout : recording.dropouts)
        nearest = std::min(nearest,
                           std::abs(millisecondsOf(recording.timeOf(double(dropout.first)) - due)));
    std::fprintf(
        stderr,
        "%s: tone %zu %s (%zu heard, the first %s ms long with a hole of %zu samples); the nearest "
        "dropout of the server's %s ms away\n",
        run, slot + 1, fault, in.size(),
        in.empty()
            ? "-"
            : std::to_string(1000.0 * double(in.front().tone.length) / Recording::Rate).c_str(),
        in.empty() ? std::size_t(0) : in.front().tone.hole,
        nearest > 1e8 ? "-" : std::to_string(nearest).c_str());
}

Judged judge(const char* run, const std::vector<Slot>& asked, const Recording& recording)
{
    const std::vector<PlacedTone> tones = placedTones(recording);
    Judged judged;
    for (const Slot& slot : asked) {
        std::vector<PlacedTone> in;
        for (const PlacedTone& tone : tones)
            if (tone.onset >= slot.from && tone.onset < slot.to)
                in.push_back(tone);
        std::optional<PlacedTone> heard;
        if (droppedOut(recording, slot.from, slot.to))
            ++judged.droppedOut; // the server's own fault, not the stream's
        else if (in.empty()) {
            ++judged.missing;
            tell(run, judged.once.size(), "missing", recording, in, slot.from + SlotBefore);
        } else if (in.size() > 1 || isSplit(in.front().tone, Recording::Rate)) {
            ++judged.split; // two pieces of one tone, or one with a hole
            tell(run, judged.once.size(), "split", recording, in, slot.from + SlotBefore);
        } else if (bitOf(in.front().tone) != slot.bit) {
            ++judged.wrong;
            tell(run, judged.once.size(), "wrong", recording, in, slot.from + SlotBefore);
        } else
            heard = in.front();
        if (heard)
            judged.lengths.push_back(1000.0 * double(heard->tone.length) / Recording::Rate);
        if (heard && !judged.once.empty() && judged.once.back()) {
            judged.spacing.push_back(millisecondsOf(heard->onset - judged.once.back()->onset));
            judged.offPace.push_back(std::abs(judged.spacing.back() - millisecondsOf(Tick)));
        }
        judged.once.push_back(heard);
    }
    return judged;
}

std::string figures(const std::vector<double>& values, const char* format = "%.2f")
{
    if (values.empty())
        return "-";
    const Spread spread = spreadOf(values);
    std::string text;
    for (const double value : {spread.min, spread.median, spread.max}) {
        char number[32];
        std::snprintf(number, sizeof number, format, value);
        text += (text.empty() ? "" : " / ") + std::string(number);
    }
    return text;
}

std::string one(double value, const char* format = "%.2f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void row(const char* what, const std::string& program, const std::string& reference,
         const std::string& target)
{
    std::printf("%-38s %-24s %-24s %s\n", what, program.c_str(), reference.c_str(), target.c_str());
}

// The tones of the first bits, each at its place on the 150 ms grid, silence between them.
std::vector<std::int16_t> referenceTones(std::size_t count, std::vector<std::int64_t>& onsets)
{
    const ToneLibrary library;
    const double leadIn = std::chrono::duration<double>(ReferenceLeadIn).count() * ToneRate;
    std::vector<std::int16_t> samples;
    for (std::size_t k = 0; k < count; ++k) {
        const QByteArray bytes = library.samples(MessageBits[k] == '1' ? "hoch" : "tief");
        const auto onset = std::int64_t(std::floor(leadIn + double(k) * ToneSchedule::Pace + 0.5));
        samples.resize(std::size_t(onset), 0);
        const std::size_t count16 = std::size_t(bytes.size()) / sizeof(std::int16_t);
        samples.resize(std::size_t(onset) + count16);
        std::memcpy(samples.data() + onset, bytes.constData(), count16 * sizeof(std::int16_t));
        onsets.push_back(onset);
    }
    samples.resize(samples.size() + std::size_t(ToneRate), 0); // a second of silence after
    return samples;
}

// The CPU time this process's thread of that name has used, in seconds, to the nanosecond.
double threadSeconds(const QByteArray& name)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        if (!schedstat.open(QIODevice::ReadOnly))
            return -1;
        return double(schedstat.readAll().split(' ').front().toLongLong()) / 1e9;
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int bits = argc > 1 ? std::atoi(argv[1]) : 60;
    if (bits < 2 || bits > MessageLength) {
        std::fprintf(stderr, "usage: %s [BITS], 2 to %d\n", argv[0], MessageLength);
        return 2;
    }
    if (!SoundServer().isPrivate()) {
        std::fprintf(stderr, "%s: run me through scripts/with-pulse.sh or with-pipewire.sh\n",
                     argv[0]);
        return 2;
    }

    MonitorRecorder recorder;
    PulseTonePlayer player;
    ToneCallLog log(player);
    if (!runUntil([&] { return player.ready() && recorder.recording(); }, 10s)) {
        std::fprintf(stderr, "%s: the sound server does not answer\n", argv[0]);
        return 1;
    }
    TForm1 form(log);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;

    // The program's run.
    const auto clicked = Clock::now();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const auto started = Clock::now();
    const auto runTime = std::chrono::milliseconds(Tick) * bits + 5s;
    if (!runUntil([&] { return log.calls.size() >= std::size_t(bits); }, runTime))
        return 1;
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    std::vector<ToneCall> calls = log.calls;
    calls.resize(std::size_t(bits)); // ticks that came while STOP was being clicked do not count

    // Idle: the stream stops, and the tone thread is to cost nothing.
    std::this_thread::sleep_for(IdleWait);
    const double idleFrom = threadSeconds("morvend tones");
    std::this_thread::sleep_for(IdleTime);
    const double idleCpu = (threadSeconds("morvend tones") - idleFrom) /
                           std::chrono::duration<double>(IdleTime).count();

    // The reference, on the same server and block, recorded the same way.
    std::vector<std::int64_t> referenceOnsets;
    const std::size_t referenceCount = std::min(std::size_t(bits), ReferenceTones);
    std::vector<std::int16_t> reference = referenceTones(referenceCount, referenceOnsets);
    const auto referenceTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(double(reference.size()) / ToneRate));
    recorder.playAlongside(std::move(reference));
    const auto referenceEnd = Clock::now() + referenceTime;
    runUntil([&] { return recorder.heardUntil() > referenceEnd + Tail; }, referenceTime + 10s);

    const Recording recording = recorder.recorded();
    std::vector<Slot> programSlots, referenceSlots;
    for (std::size_t i = 0; i < calls.size(); ++i)
        programSlots.push_back(
            {calls[i].name == "hoch" ? '1' : '0', calls[i].start - SlotBefore,
             (i + 1 < calls.size() ? calls[i + 1].start : calls[i].start + Tick) - SlotBefore});
    for (std::size_t k = 0; k < referenceCount; ++k)
        if (const auto due = recorder.playedAlongsideAt(referenceOnsets[k]))
            referenceSlots.push_back({MessageBits[k], *due - SlotBefore, *due + Tick - SlotBefore});
    const Judged program = judge("program", programSlots, recording);
    const Judged ref = judge("reference", referenceSlots, recording);

    std::vector<double> durations = callDurations(calls), toOnset, afterEnd, refToOnset;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (const auto& heard = program.once[i]) {
            toOnset.push_back(millisecondsOf(heard->onset - calls[i].start));
            afterEnd.push_back(millisecondsOf(
                calls[i].end - recording.timeOf(double(heard->tone.onset + heard->tone.length))));
        }
    for (std::size_t k = 0; k < referenceSlots.size(); ++k)
        if (const auto& heard = ref.once[k]; heard)
            if (const auto due = recorder.playedAlongsideAt(referenceOnsets[k]))
                refToOnset.push_back(millisecondsOf(heard->onset - *due));
    const double lead = toOnset.empty() ? 0 : spreadOf(toOnset).median;
    const auto firstOnset =
        std::ranges::find_if(program.once, [](const auto& t) { return t.has_value(); });
    std::vector<double> lateness = tickLateness(calls, started, Tick);

    const double block = recorder.blockSeconds();
    std::printf("block: %.2f ms between the server's requests (%.0f samples at 48 kHz)%s; the "
                "monitor recorded %.2f ms after playing; %zu dropouts of the server's own\n",
                block * 1000, block * 48000,
                qEnvironmentVariableIntValue("MORVEND_BLOCK") > 0
                    ? qPrintable(QStringLiteral(", forced to %1").arg(qgetenv("MORVEND_BLOCK")))
                    : "",
                recording.monitorLag * 1000, recording.dropouts.size());
    row("", "program", "reference", "target");
    row("tones asked for", std::to_string(programSlots.size()),
        std::to_string(referenceSlots.size()), "");
    row("split / missing / wrong, not the server's",
        std::to_string(program.split) + " / " + std::to_string(program.missing) + " / " +
            std::to_string(program.wrong),
        std::to_string(ref.split) + " / " + std::to_string(ref.missing) + " / " +
            std::to_string(ref.wrong),
        "none the reference did not lose");
    row("tones in which the server dropped out", std::to_string(program.droppedOut),
        std::to_string(ref.droppedOut), "");
    row("tone length min / median / max, ms", figures(program.lengths), figures(ref.lengths),
        "80 +- 0.5");
    row("onset spacing stddev, ms",
        program.spacing.empty() ? "-" : one(spreadOf(program.spacing).deviation),
        ref.spacing.empty() ? "-" : one(spreadOf(ref.spacing).deviation), "");
    const double refWorst = ref.offPace.empty() ? 0 : spreadOf(ref.offPace).max;
    row("  largest deviation from 150 ms",
        program.offPace.empty() ? "-" : one(spreadOf(program.offPace).max),
        ref.offPace.empty() ? "-" : one(refWorst),
        "at most " + one(refWorst + 1) + " (reference + 1)");
    const auto offBeyond = [&](const Judged& judged) {
        return std::to_string(std::ranges::count_if(
                   judged.offPace, [&](double off) { return off > refWorst + 1; })) +
               " of " + std::to_string(judged.offPace.size());
    };
    row("  spacings beyond the reference's + 1", offBeyond(program), offBeyond(ref), "none");
    row("tick (reference: its timing) to onset, ms", figures(toOnset), figures(refToOnset),
        "the lead, " + one(lead, "%.1f"));
    row("last sample played to return, ms", figures(afterEnd), "-", "0 to 3");
    row("call holds the UI thread, ms", figures(durations), "-",
        "at most " + one(lead + 85, "%.1f") + " (lead + 85)");
    row("click to first onset, ms",
        firstOnset == program.once.end()
            ? "-"
            : one(millisecondsOf((*firstOnset)->onset - clicked), "%.1f"),
        "-", "at most " + one(150 + lead + 5, "%.1f") + " (150 + lead + 5)");
    row("CPU of the tone thread while idle", one(100 * idleCpu, "%.3f %%"), "-", "0.0 %");
    // Where the program's spacing went beyond the reference's: what its tick and call did.
    for (std::size_t i = 1; i < program.once.size(); ++i)
        if (const auto& heard = program.once[i], &before = program.once[i - 1]; heard && before) {
            const double spacing = millisecondsOf(heard->onset - before->onset);
            if (std::abs(spacing - millisecondsOf(Tick)) > refWorst + 1)
                std::fprintf(stderr,
                             "program: tone %zu %.2f ms after the one before; its tick %.2f ms "
                             "late, %.2f ms to its onset; the call before held %.2f ms\n",
                             i + 1, spacing, lateness[i],
                             millisecondsOf(heard->onset - calls[i].start),
                             millisecondsOf(calls[i - 1].end - calls[i - 1].start));
        }
    for (double& value : lateness)
        value = std::abs(value);
    row("tick start against click + n x 150, ms", figures(lateness), "-", "");
    row("  ticks later than the lead's room of 10 ms",
        std::to_string(std::ranges::count_if(lateness, [](double late) { return late > 10; })) +
            " of " + std::to_string(lateness.size()),
        "-", "");
    return program.missing + program.split + program.wrong == 0 ? 0 : 1;
}
