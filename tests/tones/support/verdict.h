// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "calls.h"
#include "heardtones.h"
#include "recording.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What a listener hears of a run and a viewer sees of it, judged by one definition for the tone
// tests and the benchmark: which heard tone belongs to which call, what is wrong with each, and
// what is excused because the server itself played nothing.
namespace listening
{

using namespace std::chrono_literals;

// The message's pace: one bit every 150 ms.
inline constexpr auto Tick = 150ms;
// The last tone of a run is in the recording this long after it was told heard.
inline constexpr auto Tail = 300ms;
// The room a late tick has for its tone still to go on its beat.
inline constexpr double LateTickMs = 40;
// The player tells a tone heard when it has ended as heard. The recording's clock and the
// player's account of the speaker differ by a few ms: a speaker's latency, as its server tells
// it, is right to that; and a busy machine wakes the player's thread late at times.
inline constexpr auto ToldEarly = 5ms, ToldLate = 50ms;

// A stretch of time.
struct Span {
    Clock::time_point from, to;
};

// What a sink's server tells a stream fed as the tones are: the latency to its listener, and the
// block it takes at a time.
struct ServerPace {
    Clock::duration latency{}, block{};
};

// At a STOP the player keeps what the server has taken, or is about to take with its next block,
// and takes back the rest: a tone it keeps begins, as heard, before the click, the server's
// latency, its block and the player's margin for the rewrite to reach the server. One beginning
// later was the player's to take back.
Clock::time_point stopReach(Clock::time_point stop, const ServerPace& server);

// The tones heard for each call, and those heard for none. A call's tone is looked for within
// half a tick of where it began, as the player told it ended; one not told, or taken back, is
// looked for nowhere. A tone goes to the call it lies nearest.
struct HeardCalls {
    std::vector<std::vector<PlacedTone>> perCall;
    std::vector<std::optional<Span>> windows;
    std::vector<PlacedTone> strays;
};

HeardCalls hearCalls(const std::vector<ToneCall>& calls, const std::vector<PlacedTone>& tones);

// How late each call's tick came, in ms: against its place on its run's grid, which begins a tick
// after the stop that began the run (or at its first call, where none did). A timer that falls
// more than a tick behind begins its grid anew from the tick it fires late, as Qt's timers do.
std::vector<double> ticksLate(const std::vector<ToneCall>& calls,
                              const std::vector<Clock::time_point>& stops);

// Why nothing of that time could be heard, if the witness shows that the server played nothing
// for a while in it, or, behind a speaker, its latency before.
std::optional<std::string> droppedOut(const Recording& recording, Span span,
                                      Clock::duration speaker);

// A change of the echo field's text, and when it came.
struct Shown {
    Clock::time_point when;
    std::string text;
};

// What can be wrong with a run, as a listener hears it and a viewer sees it.
enum class Fault {
    Lost,         // a tone played, and not heard
    Split,        // heard in pieces, or with a millisecond of quiet inside
    Cut,          // heard once, but not 80 ms long: its start or its end not played
    Wrong,        // heard as the other tone, or as neither
    Merged,       // less than 50 ms of silence after the tone before: the two sound as one
    Late,         // its onset off the run's beat: not one pace after the tone before's
    Untold,       // played, and never told heard
    ToldOff,      // told heard too early or too late for when its last sample was played
    Stray,        // a tone heard that no call asked for, or one taken back
    DigitWrong,   // the field shows other digits than the tones told heard, newest first
    DigitEarly,   // a digit shown before its tone was told heard
    DigitMissing, // a tone told heard and its digit never shown
};
const char* nameOf(Fault fault);

// Left out of a check for what lies outside the program; each is named, and their number bounded.
enum class Check {
    Heard, // the call's tone: the server played nothing in its time
    Beat,  // its place on the beat: the server played nothing, or its tick came late
};
const char* nameOf(Check check);

// One call of a run, as heard.
struct Judged {
    std::vector<PlacedTone> tones; // heard for it
    std::optional<Fault> fault;
    std::optional<std::string> why; // what was wrong, in words, or why it was excused
    std::optional<Check> excusedFrom;
    std::optional<double> spacingMs; // after the tone before, both heard once in one run
    double tickLateMs = 0;

    // Heard once and right, and not left out.
    bool whole() const { return !fault && excusedFrom != Check::Heard && tones.size() == 1; }
};

// A run to judge: its calls in [from, to) against what was recorded, on a speaker of that
// latency; with the echo field's changes, its digits too. `stops` are the player's, each
// beginning a run anew. Untimed, no recording is looked at: each tone played is told heard, and
// the digits come in order.
struct Run {
    const std::vector<ToneCall>& calls;
    const Recording& recording;
    std::vector<Clock::time_point> stops = {};
    std::size_t from = 0, to = std::size_t(-1);
    Clock::duration speaker = {};
    const std::vector<Shown>* shown = nullptr;
    bool timed = true;
};

struct Verdict {
    std::size_t from = 0;
    std::vector<Judged> calls; // from `from` on
    HeardCalls heard;          // of every call
    struct Finding {
        Fault fault;
        std::optional<std::size_t> call; // none for a stray or a digit of no tone
        std::string what;
    };
    std::vector<Finding> faults;
    std::vector<std::pair<std::size_t, Check>> excused; // call, and the check it was left out of
    std::size_t mostExcused = 0;                        // of each check

    bool passed() const { return faults.empty() && withinBound(); }
    bool withinBound() const;
    std::size_t count(Fault fault) const;
    std::size_t excusedFrom(Check check) const;
    const Judged& of(std::size_t call) const { return calls[call - from]; }

    // Every fault, one a line, as "tick 12 (hoch, played): late: ...", too many excuses, and a
    // count of each kind; every excuse with its reason.
    std::vector<std::string> faultLines(const std::vector<ToneCall>& calls) const;
    std::vector<std::string> excuseLines(const std::vector<ToneCall>& calls) const;
    // Around each fault, the calls, the stops, the tones heard and the server's dropouts, in
    // time from the first call: enough to tell whether the player or the judge went wrong.
    std::vector<std::string> trace(const Run& run) const;
};

Verdict judge(const Run& run);

// Reports the verdict through Qt's messages: faults and too many excuses as warnings, excuses
// as information, and on a failure the trace. Whether it passed.
bool told(const Verdict& verdict, const Run& run);

} // namespace listening
