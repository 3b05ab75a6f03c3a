// SPDX-License-Identifier: GPL-3.0-or-later
#include "speakerchange.h"

#include "figures.h"
#include "speakers.h"
#include "verdict.h"
#include "waiting.h"
#include "watching.h"

#include "window/Unit1.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace listening
{

namespace
{

// Runs a sending run through a change of speaker and sorts the tones heard into those before and
// those after it. The constructor sets up a recorder for each of the two null sinks, and run()
// starts the tones, has change() move the stream or unplug its sink, then lets measure() fill the
// results. The accessors read those results, so they mean something only once run() has returned
// nullopt. run() needs a stream of this process to exist already: if there is none to move, it
// gives up.
constexpr int MovedWithin = 2000; // ms, for the stream to show in one sink after a change
// The far speaker's latency is 200 ms, or on PulseAudio what its tunnel keeps.
constexpr auto FarLatency = 250ms;
constexpr auto ComesWithin = 500ms;    // and the new sink's latency
constexpr auto Settles = 1s;           // after the change, for every tone to be whole again
constexpr int RecordersWithin = 10000; // ms

bool ticked(const std::vector<ToneCall>& calls, std::size_t count)
{
    // The limit grows with the count: for 20 calls it is the time of 30 ticks.
    return waitFor([&] { return calls.size() >= count; },
                   int(millisecondsOf(Tick)) * int(count + 10));
}

} // namespace

SpeakerChange::SpeakerChange(Kind kind)
    : from(speakers::played()), kind(kind),
      other(qEnvironmentVariable("MORVEND_OTHER_SINK").toStdString()),
      far(qEnvironmentVariable("MORVEND_FAR_SPEAKER").toStdString())
{
    // Without both sinks the recorders stay null, and recording() returns false without waiting.
    if (!possible())
        return;
    // A speaker may play on into a null sink, so the recorder takes the sink that heardOn() names,
    // not the speaker itself.
    heardFirst = std::make_unique<MonitorRecorder>(speakers::heardOn(from));
    heardOther = std::make_unique<MonitorRecorder>(speakers::heardOn(other));
}

SpeakerChange::~SpeakerChange() = default;

bool SpeakerChange::possible()
{
    return !qEnvironmentVariableIsEmpty("MORVEND_OTHER_SINK") &&
           !qEnvironmentVariableIsEmpty("MORVEND_FAR_SPEAKER");
}

bool SpeakerChange::recording() const
{
    return heardFirst && heardOther &&
           waitFor([&] { return heardFirst->recording() && heardOther->recording(); },
                   RecordersWithin);
}

std::optional<std::string> SpeakerChange::run(TForm1& form, const std::vector<ToneCall>& calls,
                                              int ticksBefore, int ticksAfter)
{
    // The server puts a new stream where the program's last one was: here, on the speaker the
    // change is made from.
    if (speakers::playedInto() != std::vector{from} &&
        !inTheBackground([&] { return speakers::moveStreams(from) > 0; }))
        return "the tones' stream could not be moved to " + from;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    if (!ticked(calls, std::size_t(ticksBefore)))
        return "the run did not tick";

    // A null sink unplugged takes its witness along to where its streams go: its recording ends
    // here.
    const bool recordedGoes = kind == Kind::Unplugged && speakers::heardOn(from) == from;
    // Copied before the recorder is destroyed below; used only in that case, else the recorder is
    // read again at the end.
    const Recording recordedBefore = heardFirst->recorded();
    if (recordedGoes)
        heardFirst.reset();
    // Taken before the server is asked, so the time the move takes counts in firstAfterMs() and
    // cameSoon().
    changedAt = Clock::now();
    changedTick = calls.size();
    if (const std::optional<std::string> failed = change())
        return failed;
    if (!ticked(calls, changedTick + std::size_t(ticksAfter)))
        return "the run stopped ticking after the change";
    form.Timer1->stop();
    // Compared by the null sinks behind them: two speakers that end in the same one share a
    // recorder.
    const bool toOther = speakers::heardOn(to) == speakers::heardOn(other);
    if (!toOther && !heardFirst)
        return "the stream went to " + to + ", which nothing records";
    const MonitorRecorder& recorder = toOther ? *heardOther : *heardFirst;
    if (!heardToTheEnd(calls, recorder))
        return "the tones were not told heard, or not recorded, within 5 s";
    measure(calls, recorder, recordedGoes ? recordedBefore : heardFirst->recorded());
    return std::nullopt;
}

std::optional<std::string> SpeakerChange::change()
{
    if (!inTheBackground([&] {
            return kind == Kind::Unplugged
                       ? speakers::unplug(from)
                       : speakers::moveStreams(kind == Kind::Far ? far : other) > 0;
        }))
        return "the server did not change the speaker";
    // An unplugged speaker may still be listed for a moment, with the stream in it.
    std::vector<std::string> now;
    // playedInto() gives one name for each stream, so a single name means a single stream. The
    // last look leaves its answer in `now`.
    if (!waitFor(
            [&] {
                now = speakers::playedInto();
                return now.size() == 1 && (kind != Kind::Unplugged || now.front() != from);
            },
            MovedWithin))
        return "the tones' stream is in no sink, or in several, or in the one unplugged";
    to = now.front();
    return std::nullopt;
}

void SpeakerChange::measure(const std::vector<ToneCall>& calls, const MonitorRecorder& recorder,
                            const Recording& recordedBefore)
{
    // Needs at least one call.
    const auto begun = calls.front().start;
    before = placedTones(recordedBefore);
    std::erase_if(before, [&](const PlacedTone& tone) {
        return tone.onset < begun || tone.onset >= changedAt;
    });
    heardAfter = recorder.recorded();
    after = placedTones(heardAfter);
    // With the same recorder on both sides, changedAt parts the tones: an onset exactly then
    // belongs to `after`, and a tone begun earlier stays in `before`, even if the change cut it.
    std::erase_if(after, [&](const PlacedTone& tone) { return tone.onset < changedAt; });
    // With the change at 10 s, a call at 11.0 s is still left out and one at 11.1 s is the first
    // judged. If no call is that late, this is calls.size().
    settled = std::size_t(
        std::ranges::find_if(
            calls, [&](const ToneCall& call) { return call.start > changedAt + Settles; }) -
        calls.begin());
}

Clock::duration SpeakerChange::latency() const
{
    return kind == Kind::Far ? Clock::duration(FarLatency)
                             : Clock::duration(std::chrono::milliseconds(speakers::latencyMs()));
}

std::optional<double> SpeakerChange::firstAfterMs() const
{
    if (after.empty())
        return std::nullopt;
    return millisecondsOf(after.front().onset - changedAt);
}

bool SpeakerChange::cameSoon() const
{
    // For the far speaker the limit is 500 + 250 = 750 ms.
    return !after.empty() && after.front().onset - changedAt <= ComesWithin + latency();
}

std::string SpeakerChange::bitsHeard() const
{
    // Qualified, since the member hides the free function of the same name.
    return listening::bitsHeard(before) + listening::bitsHeard(after);
}

namespace
{

// Whether `shorter` is `longer` without one of its characters.
bool oneLess(const std::string& longer, const std::string& shorter)
{
    if (longer.size() != shorter.size() + 1)
        return false;
    // "1011" and "111" part at 1, and "11" follows in both once the "0" is skipped. If `shorter`
    // is a prefix, `at` is its size and both rests are empty; the size check keeps at + 1 in
    // range.
    const auto at = std::ranges::mismatch(longer, shorter).in1 - longer.begin();
    return longer.substr(std::size_t(at) + 1) == shorter.substr(std::size_t(at));
}

} // namespace

bool oneBitAmiss(const std::string& asked, const std::string& heard)
{
    if (heard.size() == asked.size()) {
        // Equal strings pass, and so does "1?11" for "1011"; "1111" does not, as a wrong tone is
        // no cut one.
        const auto [a, h] = std::ranges::mismatch(asked, heard);
        return h == heard.end() ||
               (*h == '?' && std::equal(a + 1, asked.end(), h + 1, heard.end()));
    }
    return oneLess(asked, heard) || oneLess(heard, asked);
}

std::size_t commonLength(const std::string& a, const std::string& b)
{
    // One row of the usual table: row[j] is the answer for the characters of `a` so far and the
    // first j of `b`. For "101" and "11" it ends as 0, 1, 2.
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const char x : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Kept before it is overwritten: the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace listening
