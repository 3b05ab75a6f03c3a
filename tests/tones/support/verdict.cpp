// SPDX-License-Identifier: GPL-3.0-or-later
#include "verdict.h"

#include "figures.h"

#include "tones/toneflow.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace listening
{

namespace
{

// A tone is told heard at its end and a millisecond after: it began this long before.
constexpr auto ToneLength = 81ms;
// Windows of calls a tick apart lie a little apart, so that no tone falls into two.
constexpr auto Apart = 5ms;
constexpr double ToneMs = 80, ToneSlackMs = 1;
// On the beat: one pace after the tone before, as the recording's samples count it.
constexpr double PaceSlackMs = 2;
// Two tones with less silence between them sound as one: the pace leaves 70 ms.
constexpr double LeastSilenceMs = 50;
// What lies outside the program and is left out of a check: at most this share of the ticks.
// Behind a speaker, twice that: a moment in which the server played nothing takes what it played
// then and what the speaker took in for its latency later.
constexpr double ExcusedShare = 0.01;
// A tone's onset is dated to half a millisecond, a latency told to the microsecond, the block
// counted in samples.
constexpr auto ReachSlack = 1ms;
// Around a fault, the trace shows this many calls on either side.
constexpr std::size_t TracedAround = 2;
constexpr std::size_t MostTold = 8; // faults, one a line

std::string ms(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string stateOf(const ToneCall& call)
{
    return call.ticket == TonePlayer::None ? "not played" : call.stopped ? "stopped" : "played";
}

std::string callName(const std::vector<ToneCall>& calls, std::size_t i)
{
    return "tick " + std::to_string(i + 1) + " (" + calls[i].name + ", " + stateOf(calls[i]) + ")";
}

// Whether a stop lies between the two moments: the calls on either side are of two runs.
bool stoppedBetween(const std::vector<Clock::time_point>& stops, Clock::time_point from,
                    Clock::time_point to)
{
    return std::ranges::any_of(stops, [&](auto stop) { return stop > from && stop <= to; });
}

class Judging
{
public:
    explicit Judging(const Run& run)
        : run(run), calls(run.calls), to(std::min(run.to, run.calls.size()))
    {
        verdict.from = std::min(run.from, to);
        verdict.calls.resize(to - verdict.from);
        verdict.mostExcused = std::size_t(std::ceil(double(to - verdict.from) * ExcusedShare)) *
                              (run.speaker > Clock::duration::zero() ? 2 : 1);
    }

    Verdict judged()
    {
        const std::vector<double> late = ticksLate(calls, run.stops);
        for (std::size_t i = verdict.from; i < to; ++i)
            judgedAt(i).tickLateMs = late[i];
        if (run.timed) {
            tones = placedTones(run.recording);
            verdict.heard = hearCalls(calls, tones);
            for (std::size_t i = verdict.from; i < to; ++i)
                hear(i);
            onTheBeat();
            strays();
        } else {
            for (std::size_t i = verdict.from; i < to; ++i)
                if (calls[i].played() && !calls[i].ended)
                    fault(i, Fault::Untold, "never told heard");
        }
        if (run.shown)
            digits(*run.shown);
        return std::move(verdict);
    }

private:
    Judged& judgedAt(std::size_t i) { return verdict.calls[i - verdict.from]; }

    void fault(std::size_t i, Fault kind, std::string what)
    {
        Judged& judged = judgedAt(i);
        judged.fault = kind;
        judged.why = what;
        verdict.faults.push_back({kind, i, std::move(what)});
    }

    void excuse(std::size_t i, Check check, std::string why)
    {
        Judged& judged = judgedAt(i);
        judged.excusedFrom = check;
        judged.why = std::move(why);
        verdict.excused.emplace_back(i, check);
    }

    std::optional<std::string> dropout(Span span) const
    {
        return droppedOut(run.recording, span, run.speaker);
    }

    // A call whose tone was played is heard once, as asked, a whole 80 ms tone after enough
    // silence, and told heard when it has ended; one that was not played, or was stopped, is not
    // heard at all. One in whose time the server itself played nothing is left out.
    void hear(std::size_t i)
    {
        const ToneCall& call = calls[i];
        Judged& judged = judgedAt(i);
        judged.tones = verdict.heard.perCall[i];
        if (const auto why = dropoutAround(i))
            return excuse(i, Check::Heard, *why);
        if (!call.played())
            return;
        if (!call.told)
            return fault(i, Fault::Untold, "never told heard");
        if (judged.tones.empty())
            return fault(i, Fault::Lost, "not heard" + nearestTo(*call.told - ToneLength));
        const HeardTone& tone = judged.tones.front().tone;
        if (judged.tones.size() > 1)
            return fault(i, Fault::Split,
                         "heard as " + std::to_string(judged.tones.size()) + " tones");
        if (bitOf(tone) != bitOf(call.name))
            return fault(i, Fault::Wrong, std::string("heard as '") + bitOf(tone) + "'");
        if (isSplit(tone, Recording::Rate))
            return fault(i, Fault::Split,
                         "a hole of " + std::to_string(tone.hole) + " samples in it");
        if (std::abs(lengthMs(tone) - ToneMs) > ToneSlackMs)
            return fault(i, Fault::Cut, ms(lengthMs(tone)) + " ms long");
        if (const auto silence = silenceBefore(judged.tones.front());
            silence && *silence < LeastSilenceMs)
            return fault(i, Fault::Merged, "only " + ms(*silence) + " ms of silence before it");
        const auto played = endOf(judged.tones.front(), run.recording);
        if (*call.told < played - ToldEarly || *call.told > played + ToldLate)
            return fault(i, Fault::ToldOff,
                         "told heard " + ms(millisecondsOf(*call.told - played)) +
                             " ms after its last sample was played");
    }

    // Where the tone heard nearest the onset lies from it: a tone told heard far from its end
    // is looked for where it was not.
    std::string nearestTo(Clock::time_point onset) const
    {
        const auto nearest = std::ranges::min_element(tones, {}, [&](const PlacedTone& tone) {
            return std::chrono::abs(tone.onset - onset);
        });
        if (nearest == tones.end())
            return "";
        return "; the tone heard nearest where it was looked for began " +
               ms(millisecondsOf(nearest->onset - onset)) + " ms from there";
    }

    // Where the call's tone was looked for, and where it was heard: a dropout that cuts the end
    // of a tone begun in its window is the server's too.
    std::optional<std::string> dropoutAround(std::size_t i) const
    {
        const auto& window = verdict.heard.windows[i];
        if (!window)
            return std::nullopt;
        Span span = *window;
        for (const PlacedTone& tone : verdict.heard.perCall[i])
            span.to = std::max(span.to, endOf(tone, run.recording));
        return dropout(span);
    }

    // Between the tone and the one heard before it, whatever call that was for; none where the
    // server dropped out between them.
    std::optional<double> silenceBefore(const PlacedTone& tone) const
    {
        const auto at = std::ranges::find_if(
            tones, [&](const PlacedTone& t) { return t.tone.onset == tone.tone.onset; });
        if (at == tones.begin() || at == tones.end())
            return std::nullopt;
        const PlacedTone& before = *std::prev(at);
        if (dropout({before.onset, tone.onset}))
            return std::nullopt;
        return 1000.0 * (double(tone.tone.onset) - double(before.tone.onset + before.tone.length)) /
               Recording::Rate;
    }

    // Each tone heard whole one pace after the tone before in its run, within 2 ms as the
    // recording's samples count it, unless its tick came later than its room or the server played
    // nothing between them.
    void onTheBeat()
    {
        for (std::size_t i = verdict.from + 1; i < to; ++i) {
            Judged& judged = judgedAt(i);
            const Judged& before = judgedAt(i - 1);
            if (!calls[i].played() || !judged.whole() || !before.whole() ||
                !calls[i - 1].played() ||
                stoppedBetween(run.stops, calls[i - 1].start, calls[i].start))
                continue;
            const PlacedTone& previous = before.tones.front();
            const PlacedTone& tone = judged.tones.front();
            const double spacing =
                1000.0 * (double(tone.tone.onset) - double(previous.tone.onset)) / Recording::Rate;
            judged.spacingMs = spacing;
            if (std::abs(spacing - millisecondsOf(Tick)) <= PaceSlackMs)
                continue;
            if (judged.tickLateMs > LateTickMs)
                excuse(i, Check::Beat, "its tick came " + ms(judged.tickLateMs) + " ms late");
            else if (const auto why = dropout({previous.onset, tone.onset + Tick}))
                excuse(i, Check::Beat, *why);
            else
                fault(i, Fault::Late,
                      ms(spacing) + " ms after the one before (its tick " + ms(judged.tickLateMs) +
                          " ms late)");
        }
    }

    // Nothing heard that no call asked for, from the speaker's latency after the first call on:
    // what comes earlier was still in the speaker from before.
    void strays()
    {
        if (verdict.from >= to)
            return;
        const auto first = calls[verdict.from].start + run.speaker;
        const auto last = calls[to - 1].start + Tick + run.speaker + Tail;
        for (const PlacedTone& stray : verdict.heard.strays) {
            if (stray.onset < first || stray.onset > last ||
                dropout({stray.onset - Tick, stray.onset + Tick}))
                continue;
            // The call before it, as the speaker delays it.
            std::size_t before = verdict.from;
            for (std::size_t i = verdict.from; i < to; ++i)
                if (calls[i].start + run.speaker < stray.onset)
                    before = i;
            verdict.faults.push_back({Fault::Stray, std::nullopt,
                                      std::string("a tone ('") + bitOf(stray.tone) + "', " +
                                          ms(lengthMs(stray.tone)) +
                                          " ms) that no tick asked for, heard " +
                                          ms(millisecondsOf(stray.onset - calls[before].start)) +
                                          " ms after " + callName(calls, before) + "'s call"});
        }
    }

    // The field's digits appear as their tones are told heard, one each, newest first, and never
    // before the UI thread heard of its tone; a run begun again shows none of the run before.
    void digits(const std::vector<Shown>& shown)
    {
        std::vector<std::size_t> heard;
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].ended)
                heard.push_back(i);
        std::size_t next = 0, count = 0;
        std::string expected = " ";
        for (const auto& [when, text] : shown) {
            if (text == " ") { // a run begun
                expected = text;
                while (next < heard.size() && calls[heard[next]].start < when)
                    ++next;
                continue;
            }
            if (next >= heard.size()) {
                verdict.faults.push_back(
                    {Fault::DigitWrong, std::nullopt,
                     "a digit shown that no tone was heard for: \"" + text.substr(0, 12) + "\""});
                return;
            }
            const std::size_t i = heard[next++];
            expected = bitOf(calls[i].name) + expected;
            if (auto fault = digitFault(i, ++count, {when, text}, expected)) {
                verdict.faults.push_back(std::move(*fault));
                return;
            }
        }
        if (next != heard.size())
            verdict.faults.push_back({Fault::DigitMissing, heard[next],
                                      std::to_string(heard.size()) + " tones heard, " +
                                          std::to_string(count) + " digits shown"});
    }

    // The field's text, shown for call i's tone as its count-th digit: wrong, or before the tone
    // was told heard.
    std::optional<Verdict::Finding> digitFault(std::size_t i, std::size_t count, const Shown& shown,
                                               const std::string& expected) const
    {
        const std::string digit = "digit " + std::to_string(count);
        if (shown.text != expected)
            return Verdict::Finding{Fault::DigitWrong, i,
                                    digit + ": the field showed \"" + shown.text.substr(0, 12) +
                                        "\""};
        if (const double after = millisecondsOf(shown.when - *calls[i].ended); after < 0)
            return Verdict::Finding{Fault::DigitEarly, i,
                                    digit + " shown " + ms(-after) +
                                        " ms before its tone was told heard"};
        return std::nullopt;
    }

    const Run& run;
    const std::vector<ToneCall>& calls;
    std::size_t to;
    std::vector<PlacedTone> tones;
    Verdict verdict;
};

} // namespace

HeardCalls hearCalls(const std::vector<ToneCall>& calls, const std::vector<PlacedTone>& tones)
{
    HeardCalls heard;
    heard.perCall.resize(calls.size());
    heard.windows.resize(calls.size());
    std::vector<Clock::time_point> onsets(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (const auto& told = calls[i].told; told && calls[i].played()) {
            onsets[i] = *told - ToneLength;
            heard.windows[i] = Span{onsets[i] - Tick / 2 + Apart, onsets[i] + Tick / 2 - Apart};
        }
    for (const PlacedTone& tone : tones) {
        std::optional<std::size_t> nearest;
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (const auto& window = heard.windows[i];
                window && tone.onset >= window->from && tone.onset < window->to &&
                (!nearest || std::chrono::abs(tone.onset - onsets[i]) <
                                 std::chrono::abs(tone.onset - onsets[*nearest])))
                nearest = i;
        if (nearest)
            heard.perCall[*nearest].push_back(tone);
        else
            heard.strays.push_back(tone);
    }
    return heard;
}

std::vector<double> ticksLate(const std::vector<ToneCall>& calls,
                              const std::vector<Clock::time_point>& stops)
{
    std::vector<double> late;
    Clock::time_point due;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto start = calls[i].start;
        const auto since = i > 0 ? calls[i - 1].start : Clock::time_point::min();
        std::optional<Clock::time_point> stop;
        for (const auto s : stops)
            if (s > since && s <= start)
                stop = s;
        if (stop)
            due = *stop + Tick; // the run's first tick
        else if (i == 0)
            due = start;
        else if (due + Tick < since)
            due = since + Tick; // the tick before came more than a tick late
        else
            due += Tick;
        late.push_back(millisecondsOf(start - due));
    }
    return late;
}

Clock::time_point stopReach(Clock::time_point stop, const ServerPace& server)
{
    return stop + server.latency + server.block + ToneFlow::StopMargin + ReachSlack;
}

std::optional<std::string> droppedOut(const Recording& recording, Span span,
                                      Clock::duration speaker)
{
    // Where the server played nothing, it gave the speaker before the null sink nothing to take
    // in either: what the speaker plays its latency later has the same hole.
    for (const auto& [first, last] : recording.dropouts) {
        const auto from = recording.timeOf(double(first)), to = recording.timeOf(double(last));
        if (to > span.from && from < span.to)
            return "the server played nothing for a while";
        if (speaker > Clock::duration::zero() && to + speaker > span.from &&
            from + speaker < span.to)
            return "the server played nothing for a while, the speaker's latency before";
    }
    return std::nullopt;
}

const char* nameOf(Check check)
{
    return check == Check::Heard ? "tones heard" : "beat";
}

const char* nameOf(Fault fault)
{
    switch (fault) {
    case Fault::Lost:
        return "lost";
    case Fault::Split:
        return "split";
    case Fault::Cut:
        return "cut";
    case Fault::Wrong:
        return "wrong";
    case Fault::Merged:
        return "merged";
    case Fault::Late:
        return "late";
    case Fault::Untold:
        return "untold";
    case Fault::ToldOff:
        return "told off";
    case Fault::Stray:
        return "stray";
    case Fault::DigitWrong:
        return "digit wrong";
    case Fault::DigitEarly:
        return "digit early";
    case Fault::DigitMissing:
        return "digit missing";
    }
    return "?";
}

bool Verdict::withinBound() const
{
    return excusedFrom(Check::Heard) <= mostExcused && excusedFrom(Check::Beat) <= mostExcused;
}

std::size_t Verdict::count(Fault fault) const
{
    return std::size_t(std::ranges::count(faults, fault, &Finding::fault));
}

std::size_t Verdict::excusedFrom(Check check) const
{
    return std::size_t(std::ranges::count(excused, check, &std::pair<std::size_t, Check>::second));
}

std::vector<std::string> Verdict::faultLines(const std::vector<ToneCall>& all) const
{
    std::vector<std::string> out;
    std::map<Fault, std::size_t> kinds;
    for (const Finding& finding : faults) {
        ++kinds[finding.fault];
        out.push_back((finding.call ? callName(all, *finding.call) + ": " : std::string()) +
                      nameOf(finding.fault) + ": " + finding.what);
    }
    for (const Check check : {Check::Heard, Check::Beat})
        if (excusedFrom(check) > mostExcused)
            out.push_back(std::to_string(excusedFrom(check)) + " ticks left out of the " +
                          nameOf(check) + ", more than the " + std::to_string(mostExcused) +
                          " allowed");
    if (!faults.empty()) {
        std::string summary;
        for (const auto& [kind, n] : kinds)
            summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + nameOf(kind);
        out.push_back(std::to_string(faults.size()) + " faults in " + std::to_string(calls.size()) +
                      " ticks: " + summary);
    }
    return out;
}

std::vector<std::string> Verdict::excuseLines(const std::vector<ToneCall>& all) const
{
    std::vector<std::string> out;
    for (const auto& [call, check] : excused)
        out.push_back(callName(all, call) + " left out of the " + nameOf(check) + ": " +
                      *of(call).why);
    return out;
}

namespace
{

// The calls a trace shows: those around each fault, or every one where a stray or an excuse
// may lie anywhere.
std::vector<bool> tracedCalls(const Verdict& verdict, std::size_t count)
{
    const auto anyStray =
        std::ranges::any_of(verdict.faults, [](const Verdict::Finding& f) { return !f.call; });
    std::vector<bool> shown(count, anyStray || !verdict.withinBound());
    for (const Verdict::Finding& finding : verdict.faults)
        if (finding.call)
            for (std::size_t i = finding.call > TracedAround ? *finding.call - TracedAround : 0;
                 i < count && i <= *finding.call + TracedAround; ++i)
                shown[i] = true;
    return shown;
}

// Times in ms from the first call.
struct TraceClock {
    Clock::time_point origin;
    std::string operator()(Clock::time_point t) const { return ms(millisecondsOf(t - origin)); }
};

std::string callLine(const Verdict& verdict, const std::vector<ToneCall>& all, std::size_t i,
                     const TraceClock& at)
{
    const ToneCall& call = all[i];
    std::string line = "  " + callName(all, i) + ": called at " + at(call.start) + ", ticket " +
                       std::to_string(call.ticket);
    if (call.told)
        line += ", told heard at " + at(*call.told);
    if (const auto& window = verdict.heard.windows[i])
        line += ", looked for from " + at(window->from) + " to " + at(window->to);
    for (const PlacedTone& tone : verdict.heard.perCall[i])
        line += std::string(", heard '") + bitOf(tone.tone) + "' from " + at(tone.onset) + ", " +
                ms(lengthMs(tone.tone)) + " ms";
    return line;
}

} // namespace

std::vector<std::string> Verdict::trace(const Run& run) const
{
    const std::vector<ToneCall>& all = run.calls;
    if (all.empty())
        return {};
    const TraceClock at{all.front().start};
    const std::vector<bool> shown = tracedCalls(*this, all.size());
    std::vector<std::string> out{"trace, in ms from tick 1's call:"};
    for (std::size_t i = 0; i < all.size(); ++i)
        if (shown[i])
            out.push_back(callLine(*this, all, i, at));
    for (const auto stop : run.stops)
        if (stop >= at.origin)
            out.push_back("  stop at " + at(stop));
    for (const PlacedTone& stray : heard.strays)
        if (stray.onset >= at.origin)
            out.push_back(std::string("  heard for no call: '") + bitOf(stray.tone) + "' from " +
                          at(stray.onset) + ", " + ms(lengthMs(stray.tone)) + " ms");
    for (const auto& [first, last] : run.recording.dropouts)
        out.push_back("  the server played nothing from " +
                      at(run.recording.timeOf(double(first))) + " to " +
                      at(run.recording.timeOf(double(last))));
    out.push_back(run.recording.dated ? "  the recording dated by the witness's markers"
                                      : "  the recording not dated by the witness");
    return out;
}

Verdict judge(const Run& run)
{
    return Judging(run).judged();
}

bool told(const Verdict& verdict, const Run& run)
{
    for (const std::string& line : verdict.excuseLines(run.calls))
        qInfo("%s", line.c_str());
    // The first few, to show what they have in common, and the summary.
    const std::vector<std::string> faults = verdict.faultLines(run.calls);
    for (std::size_t i = 0; i < faults.size(); ++i)
        if (i < MostTold || i + 1 == faults.size())
            qWarning("%s", faults[i].c_str());
    if (!verdict.passed())
        for (const std::string& line : verdict.trace(run))
            qInfo("%s", line.c_str());
    return verdict.passed();
}

} // namespace listening
