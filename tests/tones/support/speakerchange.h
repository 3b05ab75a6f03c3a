// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "calls.h"
#include "heardtones.h"
#include "monitorrecorder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TForm1;

namespace listening
{

// The user picks another speaker in the middle of a sending run, or unplugs the one it plays on
// (with-pulse.sh or with-pipewire.sh --changes): the tones go on on the new one within half a
// second and its latency, at most one bit lost at the moment of the change, each tone whole a
// second after it. Every null sink a stream may end up in is recorded, each with a witness of
// its own.
class SpeakerChange
{
public:
    enum class Kind { Other, Far, Unplugged };

    explicit SpeakerChange(Kind kind);
    ~SpeakerChange();
    SpeakerChange(const SpeakerChange&) = delete;
    SpeakerChange& operator=(const SpeakerChange&) = delete;

    // Whether the server has the sinks to change to.
    static bool possible();
    bool recording() const;

    // SENDEN on the window, `before` ticks, the change, `after` ticks more, and every tone heard
    // to its end: why it could not be done, if it could not.
    std::optional<std::string> run(TForm1& form, const std::vector<ToneCall>& calls, int before,
                                   int after);

    // What it measured: the tones of the run heard on the first sink before the change, and
    // those heard on the new one after; from which call on each is judged whole.
    std::string from, to;
    Clock::time_point changedAt;
    std::size_t changedTick = 0;
    std::vector<PlacedTone> before, after;
    Recording heardAfter;
    std::size_t settled = 0;

    // The new sink's latency, the far speaker's as its server keeps it.
    Clock::duration latency() const;
    // From the change to the first tone heard after it.
    std::optional<double> firstAfterMs() const;
    // The first tone after the change within half a second and the new sink's latency.
    bool cameSoon() const;
    std::string bitsHeard() const;

private:
    // The speaker changed as `kind` says, and the one the stream is in now found.
    std::optional<std::string> change();
    // What was heard before the change, and on the new speaker after it.
    void measure(const std::vector<ToneCall>& calls, const MonitorRecorder& recorder,
                 const Recording& recordedBefore);

    Kind kind;
    std::string other, far;
    std::unique_ptr<MonitorRecorder> heardFirst, heardOther;
};

// Whether the bits heard are those asked for but for one: lost, heard twice, or cut in two by
// the change and heard as neither tone ('?').
bool oneBitAmiss(const std::string& asked, const std::string& heard);

// The length of the longest sequence that both hold in order.
std::size_t commonLength(const std::string& a, const std::string& b);

} // namespace listening
