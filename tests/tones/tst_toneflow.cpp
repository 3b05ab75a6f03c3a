// SPDX-License-Identifier: GPL-3.0-or-later
#include "tones/toneflow.h"

#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = ToneFlow::Clock;
using Samples = ToneFlow::Samples;
using Ticket = ToneFlow::Ticket;

// The made-up clock's step: the servers' blocks and the ticks fall between its steps as they
// come.
constexpr auto Step = 250us;
const Clock::time_point T0 = Clock::time_point(100s);
// The player's own checks, and the time it takes to connect again after a server is given up.
constexpr auto CheckEvery = 100ms;
constexpr auto Reconnect = 500ms;

Clock::duration durationOf(double samples)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(samples / ToneRate));
}

double msOf(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A spacing off the beat by no more is heard on it.
constexpr double OnTheBeatMs = 1;

// The tone of a ticket: every sample is the ticket's number, so that what is heard names it.
std::vector<std::int16_t> toneOf(Ticket ticket)
{
    return std::vector<std::int16_t>(ToneSampleCount, std::int16_t(ticket));
}

// How the server reports the stream's timing: as it is when the report is asked for; as it was
// when it took its last block (a server that plays in blocks); or right, but read this long
// after it was made (a report that waited for a busy reader).
enum class Reports { Fresh, OfTheLastBlock, Late };

// Something that happens in a run, at a moment after the stream became ready.
struct Mishap {
    enum Kind { Nothing, Moved, HeldUp, Stalls, BlockGrows };
    Kind kind = Nothing;
    Clock::duration at{};
    Clock::duration latency{}; // Moved: the new speaker's
    Clock::duration lasting{}; // HeldUp: the whole program; Stalls: the server
    Samples block = 0;         // BlockGrows, and Moved if told: the server's new block
};

struct Scenario {
    // The blocks the server takes, one after the other, and again: PipeWire's 1024 samples at
    // 48 kHz unless told.
    std::vector<Samples> blocks{235};
    Clock::duration latency = 0ms; // the speaker's, after the block being played
    Reports reports = Reports::Fresh;
    Clock::duration reportsLate = 1ms; // how long a report takes to reach the player
    Clock::duration rewriteLate{};     // how long a rewrite after a STOP takes to reach the server
    int ticks = 12;
    Clock::duration firstTick = 500ms; // after the stream is ready
    int stopAfter = -1;                // STOP after this tick, from 1 (0: before the first), ...
    Clock::duration stopLater{};       // ... this long after it
    int ticksAgain = 0;                // SENDEN again, 60 ms after the STOP
    bool everyMoment = false; // STOP at every 5 ms of a tick in turn, in place of stopLater
    bool tickFirst = false;   // the first tick comes before the stream's first request
    // A stream made again, after one was given up, is asked for this long before it is ready: a
    // tick meanwhile reaches the flow, as the player's does while the server creates the stream.
    Clock::duration comingUp{};
    Mishap mishap;
};

// A server, its stream and its speaker at a made-up clock, and the player's part between it and
// the flow as the player does it: it writes what the flow says, asks for timing when the flow
// wants it, corks when the flow does, and hears what the flow tells.
class MadeUpStream
{
public:
    explicit MadeUpStream(const Scenario& scenario) : scenario(scenario) {}

    void run();

    struct Asked {
        Ticket ticket = NoTone;
        Clock::time_point at;
        int run = 0; // 0 the first run, 1 the one after a STOP
    };
    // A stretch of one tone's samples heard one after the other.
    struct Piece {
        Ticket tone = NoTone;
        Clock::time_point onset, end;
        Samples length = 0;
    };

    std::vector<Asked> asked;
    std::vector<std::pair<Ticket, Clock::time_point>> told;
    std::optional<Ticket> stillHeard; // as the STOP said
    Clock::time_point stoppedAt;
    int underflows = 0;
    std::vector<Piece> pieces() const;

private:
    struct Taken {
        std::int16_t value;
        Clock::time_point heardAt;
    };
    struct Pending {
        Clock::time_point arrives;
        Samples from;
        std::vector<std::int16_t> samples;
    };
    struct Report {
        Clock::time_point arrives;
        std::optional<ToneFlow::Timing> timing;
    };

    void act(Clock::time_point now);
    void tick(Clock::time_point now, int run);
    void stop(Clock::time_point now);
    void move(Clock::time_point now);
    void serve(Clock::time_point now);
    void takeBlock(Clock::time_point now);
    ToneFlow::Timing timingAt(Clock::time_point now) const;
    void arrive(Clock::time_point now);
    void ready(Clock::time_point now);
    // Whether the mishap of this kind is under way.
    bool during(Mishap::Kind kind, Clock::time_point now) const;

    // As the player does.
    void onWrite(Clock::time_point now);
    void onUnderflow(Clock::time_point now);
    void onTiming(Clock::time_point now, std::optional<ToneFlow::Timing> timing);
    void askTiming(Clock::time_point now);
    void feed(Clock::time_point now);
    void write(const ToneFlow::Write& write, Clock::time_point now, Clock::duration late = {});
    void tellHeard(Clock::time_point now);

    const Scenario& scenario;
    ToneFlow flow;
    std::deque<std::vector<std::int16_t>> tones;
    Ticket lastTicket = NoTone;

    // The stream, as the server has it.
    bool streaming = false;
    Clock::time_point connectAt = T0;
    Samples target = 3308; // samples the server holds at the most: 300 ms, as the player asks
    std::vector<std::int16_t> buffer;
    Samples readIndex = 0, writeIndex = 0, clientIndex = 0;
    std::size_t nextBlock = 0;
    Samples grownBlock = 0;
    Clock::time_point blockDue, blockTaken;
    Samples lastBlock = 0, blockStart = 0;
    Clock::duration latency{};
    bool dry = false, corked = false;
    std::deque<Pending> pending;
    std::optional<Report> report;
    std::vector<Taken> taken;
    Samples writableAfter = 0;
    bool requestWaits = false, underflowWaits = false;
};

void MadeUpStream::run()
{
    latency = scenario.latency;
    const int lastTick = scenario.ticks + scenario.ticksAgain;
    const Clock::time_point end = T0 + scenario.firstTick + lastTick * TickInterval + 3s +
                                  scenario.latency + scenario.mishap.latency +
                                  scenario.mishap.lasting;
    Clock::time_point nextCheck = T0 + CheckEvery;
    for (Clock::time_point now = T0; now < end; now += Step) {
        if (!streaming && now >= connectAt)
            ready(now);
        if (scenario.tickFirst && now == T0)
            act(now);
        serve(now);
        arrive(now);
        if (during(Mishap::HeldUp, now))
            continue;
        if (requestWaits)
            onWrite(now);
        if (underflowWaits)
            onUnderflow(now);
        if (report && now >= report->arrives && !during(Mishap::Stalls, now))
            onTiming(now, std::exchange(report, std::nullopt)->timing);
        if (now >= nextCheck) {
            nextCheck += CheckEvery;
            if (streaming && !flow.check(now)) {
                flow.streamLost();
                streaming = false;
                connectAt = now + Reconnect;
            }
            corked = streaming && flow.corked();
        }
        if (!scenario.tickFirst || now != T0)
            act(now);
        tellHeard(now);
    }
}

bool MadeUpStream::during(Mishap::Kind kind, Clock::time_point now) const
{
    const Mishap& mishap = scenario.mishap;
    return mishap.kind == kind && now >= T0 + mishap.at && now < T0 + mishap.at + mishap.lasting;
}

void MadeUpStream::ready(Clock::time_point now)
{
    streaming = true;
    buffer.clear();
    readIndex = writeIndex = clientIndex = writableAfter = lastBlock = blockStart = 0;
    dry = corked = false;
    pending.clear();
    report.reset();
    blockDue = now;
    flow.streamReady(now);
    requestWaits = true; // a new stream asks for a whole buffer
}

// The ticks of the runs, the STOP, and what happens to the server, each at its time; the ticks
// that fall into a moment the program is held up come at its end.
void MadeUpStream::act(Clock::time_point now)
{
    if (during(Mishap::HeldUp, now))
        return;
    const Mishap& mishap = scenario.mishap;
    const auto due = [&](Clock::time_point at) {
        const bool heldThen = mishap.kind == Mishap::HeldUp && at >= T0 + mishap.at &&
                              now - Step < T0 + mishap.at + mishap.lasting;
        return at <= now && (at > now - Step || heldThen);
    };
    const Clock::time_point first = T0 + scenario.firstTick;
    const int ticks = scenario.stopAfter >= 0 ? scenario.stopAfter : scenario.ticks;
    for (int k = 0; k < ticks; ++k)
        if (due(first + k * TickInterval))
            tick(now, 0);
    if (scenario.stopAfter >= 0) {
        const Clock::time_point stop =
            scenario.stopAfter == 0
                ? first - 100ms
                : first + (scenario.stopAfter - 1) * TickInterval + scenario.stopLater;
        if (due(stop))
            this->stop(now);
        for (int k = 0; k < scenario.ticksAgain; ++k)
            if (due(stop + 60ms + k * TickInterval))
                tick(now, 1);
    }
    if (mishap.kind == Mishap::Moved && due(T0 + mishap.at))
        move(now);
    if (mishap.kind == Mishap::BlockGrows && due(T0 + mishap.at))
        grownBlock = mishap.block;
}

void MadeUpStream::stop(Clock::time_point now)
{
    const ToneFlow::Stopped stopped = flow.stop(now);
    stillHeard = stopped.stillHeard;
    stoppedAt = now;
    if (stopped.write.count > 0)
        write(stopped.write, now, scenario.rewriteLate);
}

// What the old speaker has not played yet, the new one plays.
void MadeUpStream::move(Clock::time_point now)
{
    while (!taken.empty() && taken.back().heardAt > now) {
        taken.pop_back();
        --readIndex;
    }
    blockDue = now;
    latency = scenario.mishap.latency;
    grownBlock = scenario.mishap.block;
    flow.moved();
    askTiming(now);
}

void MadeUpStream::tick(Clock::time_point now, int run)
{
    const Ticket next = lastTicket + 1;
    tones.push_back(toneOf(next));
    // No stream, nor one coming up: the player refuses the tone.
    if (!streaming && now < connectAt - scenario.comingUp) {
        asked.push_back({NoTone, now, run});
        return;
    }
    const ToneFlow::Asked answer = flow.play(tones.back(), now);
    asked.push_back({answer.ticket, now, run});
    if (answer.ticket == NoTone)
        return;
    QCOMPARE(answer.ticket, next);
    lastTicket = next;
    if (answer.write.count > 0)
        write(answer.write, now);
    corked = flow.corked();
    feed(now);
}

void MadeUpStream::serve(Clock::time_point now)
{
    // A stream starts with its first sample written, and waits while corked.
    if (!streaming || corked || during(Mishap::Stalls, now) || writeIndex == 0) {
        blockDue = std::max(blockDue, now);
        return;
    }
    if (now >= blockDue)
        takeBlock(blockDue);
}

void MadeUpStream::takeBlock(Clock::time_point now)
{
    const Samples block =
        grownBlock > 0 ? grownBlock : scenario.blocks[nextBlock++ % scenario.blocks.size()];
    const Samples available = std::max<Samples>(std::min(block, writeIndex - readIndex), 0);
    for (Samples i = 0; i < available; ++i)
        taken.push_back(
            {buffer[std::size_t(readIndex + i)], now + latency + durationOf(double(i))});
    // Finding nothing, it has run dry and waits for data, its position standing still: a
    // drying stream is meant to.
    if (available == 0 && !dry) {
        dry = true;
        underflows += flow.fed() ? 1 : 0;
        underflowWaits = true;
    }
    blockDue = now + durationOf(double(block));
    if (available == 0)
        return;
    blockStart = readIndex;
    readIndex += available;
    blockTaken = now;
    lastBlock = available;
    requestWaits = true;
}

// As a server reports a stream that has played and is not corked: one that has run dry stands
// still where it was.
ToneFlow::Timing MadeUpStream::timingAt(Clock::time_point now) const
{
    const double speaker = msOf(latency) * ToneRate / 1000;
    const double played =
        std::min(double(blockStart) + msOf(now - blockTaken) * ToneRate / 1000, double(readIndex));
    return {double(readIndex), Samples(std::llround(double(readIndex) - played + speaker))};
}

// What the server receives, in the order it was sent: a write the server is late for holds up
// those after it.
void MadeUpStream::arrive(Clock::time_point now)
{
    while (!pending.empty() && pending.front().arrives <= now) {
        const Pending& write = pending.front();
        const Samples end = write.from + Samples(write.samples.size());
        buffer.resize(std::max(buffer.size(), std::size_t(end)));
        for (Samples i = std::max(write.from, readIndex); i < end; ++i)
            buffer[std::size_t(i)] = write.samples[std::size_t(i - write.from)];
        writeIndex = end;
        if (dry && writeIndex > readIndex)
            dry = false;
        pending.pop_front();
    }
}

void MadeUpStream::onWrite(Clock::time_point now)
{
    requestWaits = false;
    const Samples writable = target - (clientIndex - readIndex);
    flow.requested(now, std::max<Samples>(writable - writableAfter, 0));
    writableAfter = writable;
    askTiming(now);
    feed(now);
}

void MadeUpStream::onUnderflow(Clock::time_point now)
{
    underflowWaits = false;
    flow.underflow(now);
    corked = flow.corked();
}

void MadeUpStream::onTiming(Clock::time_point now, std::optional<ToneFlow::Timing> timing)
{
    flow.reported(now, timing);
    feed(now);
}

void MadeUpStream::askTiming(Clock::time_point now)
{
    if (report || !flow.timingDue(now))
        return;
    flow.timingAsked(now);
    // A stream that has played nothing yet tells no time: PulseAudio and PipeWire report it
    // not playing.
    std::optional<ToneFlow::Timing> timing;
    if (!corked && lastBlock > 0)
        timing = timingAt(scenario.reports == Reports::OfTheLastBlock ? blockTaken : now);
    const auto late = scenario.reports == Reports::Late ? scenario.reportsLate : 1ms;
    report = Report{now + late, timing};
}

void MadeUpStream::feed(Clock::time_point now)
{
    if (!streaming)
        return;
    flow.place();
    if (!flow.fed())
        return;
    write(flow.toWrite(target - (clientIndex - readIndex), target), now);
    writableAfter = target - (clientIndex - readIndex);
}

void MadeUpStream::write(const ToneFlow::Write& write, Clock::time_point now, Clock::duration late)
{
    if (write.count <= 0)
        return;
    const Clock::time_point after = pending.empty() ? now : pending.back().arrives;
    Pending sent{std::max(now + late, after), write.from.value_or(clientIndex),
                 std::vector<std::int16_t>(std::size_t(write.count))};
    flow.fill(sent.samples);
    clientIndex = sent.from + write.count;
    pending.push_back(std::move(sent));
    arrive(now);
}

void MadeUpStream::tellHeard(Clock::time_point now)
{
    if (const Ticket heard = flow.heard(now); heard != NoTone)
        told.emplace_back(heard, now);
}

std::vector<MadeUpStream::Piece> MadeUpStream::pieces() const
{
    std::vector<Piece> found;
    for (const Taken& sample : taken) {
        if (sample.value == 0)
            continue;
        const auto tone = Ticket(sample.value);
        if (found.empty() || found.back().tone != tone ||
            sample.heardAt - found.back().end > durationOf(1.5))
            found.push_back({tone, sample.heardAt, sample.heardAt, 0});
        found.back().end = sample.heardAt + durationOf(1);
        ++found.back().length;
    }
    return found;
}

// What a block grown mid-run costs one tone at the most: the server reads the larger block
// ahead, and the stream holds one more ahead of that, twice the growth past the beat that the
// smaller block placed, less the room that beat keeps for a late tick; and a tick's unevenness,
// for the beat to hold after it.
double growthCostMs(Samples from, Samples to)
{
    const double lacking = std::max(2.0 * double(to - from) - double(Pacing::Room), 0.0);
    return msOf(durationOf(lacking + ToneSchedule::TickUnevenness));
}

// A run as a listener hears it, tone by tone, against what the flow told of it.
class Verdict
{
public:
    Verdict(const Scenario& scenario, const MadeUpStream& stream)
        : scenario(scenario), stream(stream), pieces(stream.pieces())
    {
        const Samples largest = std::max(std::ranges::max(scenario.blocks), scenario.mishap.block);
        toldBy = 2 * durationOf(double(largest)) + scenario.reportsLate + ToneFlow::EndMargin + 5ms;
        // From the block the requests tell before it grew; on the beat, give or take its own.
        if (scenario.mishap.kind == Mishap::BlockGrows)
            mostLateMs = growthCostMs(std::ranges::min(scenario.blocks), scenario.mishap.block) +
                         OnTheBeatMs;
    }

    // What is wrong with the tone, asked for in the order of the calls.
    std::optional<QString> faultOf(const MadeUpStream::Asked& asked);
    QString summary() const;
    QStringList excused;

private:
    std::optional<QString> wholeFault(const MadeUpStream::Asked& asked,
                                      const std::vector<MadeUpStream::Piece>& heard);
    std::optional<QString> toldFault(const MadeUpStream::Asked& asked,
                                     const MadeUpStream::Piece& tone);
    std::optional<QString> beatFault(const MadeUpStream::Asked& asked,
                                     const MadeUpStream::Piece& tone);
    bool excusedAsGrown(const MadeUpStream::Asked& asked, double off);
    // From the tones written ahead of the mishap to the tick after it.
    bool reached(const MadeUpStream::Asked& asked) const
    {
        const Mishap& mishap = scenario.mishap;
        return mishap.kind != Mishap::Nothing && asked.at > T0 + mishap.at - 2 * TickInterval &&
               asked.at < T0 + mishap.at + mishap.lasting + mishap.latency + 2 * TickInterval;
    }

    const Scenario& scenario;
    const MadeUpStream& stream;
    const std::vector<MadeUpStream::Piece> pieces;
    Clock::duration toldBy{};
    double mostLateMs = 0; // for the one tone that a grown block may make late
    bool lateOnce = false;
    double offBeat = 0, toldAfter = 0;
    int heardWhole = 0;
    std::optional<MadeUpStream::Piece> before; // the tone heard last, and its call
    const MadeUpStream::Asked* previous = nullptr;
};

QString nameOf(const MadeUpStream::Asked& asked)
{
    return QStringLiteral("tone %1 (run %2, asked at %3 ms)")
        .arg(asked.ticket)
        .arg(asked.run + 1)
        .arg(msOf(asked.at - T0));
}

std::optional<QString> Verdict::faultOf(const MadeUpStream::Asked& asked)
{
    if (asked.ticket == NoTone)
        return std::nullopt;
    std::vector<MadeUpStream::Piece> heard;
    std::ranges::copy_if(pieces, std::back_inserter(heard),
                         [&](const auto& piece) { return piece.tone == asked.ticket; });
    const bool takenBack =
        stream.stillHeard && asked.at <= stream.stoppedAt && asked.ticket > *stream.stillHeard;
    if (takenBack)
        return heard.empty() ? std::nullopt : std::optional(nameOf(asked) + ": taken back, heard");
    if (scenario.mishap.kind == Mishap::Stalls && reached(asked)) {
        excused << nameOf(asked) + ": not heard, or late, as the server stood still";
        return heard.size() > 1 ? std::optional(nameOf(asked) + ": heard in pieces") : std::nullopt;
    }
    if (std::optional<QString> fault = wholeFault(asked, heard))
        return fault;
    if (std::optional<QString> fault = toldFault(asked, heard.front()))
        return fault;
    return beatFault(asked, heard.front());
}

std::optional<QString> Verdict::wholeFault(const MadeUpStream::Asked& asked,
                                           const std::vector<MadeUpStream::Piece>& heard)
{
    Samples length = 0;
    for (const MadeUpStream::Piece& piece : heard)
        length += piece.length;
    // A move cuts the tone being heard: its rest comes from the other speaker.
    if (heard.size() == 2 && length == ToneSampleCount && scenario.mishap.kind == Mishap::Moved &&
        reached(asked)) {
        excused << nameOf(asked) + ": cut in two by the move";
        return std::nullopt;
    }
    if (heard.size() != 1 || length != ToneSampleCount)
        return nameOf(asked) +
               QStringLiteral(": %1 samples heard in %2 pieces").arg(length).arg(heard.size());
    ++heardWhole;
    const bool first = !previous || previous->run != asked.run;
    const Clock::duration soon = scenario.latency + scenario.mishap.latency + 300ms;
    if (first && heard.front().onset - asked.at > soon)
        return nameOf(asked) + QStringLiteral(", the first of its run: heard %1 ms after its tick")
                                   .arg(msOf(heard.front().onset - asked.at));
    return std::nullopt;
}

// Told with the first word of it or of a later tone, after its end.
std::optional<QString> Verdict::toldFault(const MadeUpStream::Asked& asked,
                                          const MadeUpStream::Piece& tone)
{
    const auto word = std::ranges::find_if(
        stream.told, [&](const auto& told) { return told.first >= asked.ticket; });
    if (word == stream.told.end())
        return nameOf(asked) + ": never told";
    if (word->second < tone.end - Step)
        return nameOf(asked) +
               QStringLiteral(": told %1 ms before its end").arg(msOf(tone.end - word->second));
    // A program held up tells nothing till it runs again.
    const Mishap& mishap = scenario.mishap;
    const Clock::time_point heldTill = T0 + mishap.at + mishap.lasting;
    const Clock::time_point from =
        mishap.kind == Mishap::HeldUp && tone.end < heldTill && tone.end >= T0 + mishap.at
            ? heldTill
            : tone.end;
    if (word->second > from + toldBy)
        return nameOf(asked) +
               QStringLiteral(": told %1 ms after its end").arg(msOf(word->second - tone.end));
    toldAfter = std::max(toldAfter, msOf(word->second - tone.end));
    return std::nullopt;
}

std::optional<QString> Verdict::beatFault(const MadeUpStream::Asked& asked,
                                          const MadeUpStream::Piece& tone)
{
    const bool beatHolds = before && previous->ticket + 1 == asked.ticket &&
                           previous->run == asked.run && !reached(asked);
    const double off = beatHolds ? msOf(tone.onset - before->onset - TickInterval) : 0;
    before = tone;
    previous = &asked;
    if (std::abs(off) > OnTheBeatMs && excusedAsGrown(asked, off))
        return std::nullopt;
    offBeat = std::max(offBeat, std::abs(off));
    if (std::abs(off) > OnTheBeatMs)
        return nameOf(asked) + QStringLiteral(": %1 ms off the beat").arg(off);
    return std::nullopt;
}

// One tone after the block grew may come late, by what the growth costs at the most.
bool Verdict::excusedAsGrown(const MadeUpStream::Asked& asked, double off)
{
    const Mishap& mishap = scenario.mishap;
    if (mishap.kind != Mishap::BlockGrows || asked.at < T0 + mishap.at || lateOnce || off < 0 ||
        off > mostLateMs)
        return false;
    lateOnce = true;
    excused << nameOf(asked) +
                   QStringLiteral(": %1 ms late, of %2 ms at most, once: the grown block is read "
                                  "and held ahead past the beat that the smaller one placed")
                       .arg(off, 0, 'f', 2)
                       .arg(mostLateMs, 0, 'f', 2);
    return true;
}

QString Verdict::summary() const
{
    return QStringLiteral("%1 tones heard whole; largest spacing off the beat %2 ms; told at most "
                          "%3 ms after the end; %4 underflows%5")
        .arg(heardWhole)
        .arg(offBeat, 0, 'f', 2)
        .arg(toldAfter, 0, 'f', 2)
        .arg(stream.underflows)
        .arg(stream.stillHeard ? QStringLiteral("; STOP kept tone %1").arg(*stream.stillHeard)
                               : QString());
}

} // namespace

Q_DECLARE_METATYPE(Scenario)

namespace
{

// The scenario with a change made to it.
Scenario with(Scenario scenario, const auto& change)
{
    change(scenario);
    return scenario;
}

// Runs on the servers' blocks, and the first tone of a run placed before the block is known.
void addRunRows(const Scenario& run)
{
    QTest::newRow("a run, PipeWire's block of 1024") << run;
    QTest::newRow("a run, PulseAudio's requests of 25 ms")
        << with(run, [](Scenario& s) { s.blocks = {276}; });
    QTest::newRow("a run behind 250 ms") << with(run, [](Scenario& s) { s.latency = 250ms; });
    QTest::newRow("a run, blocks of 2048, each report of the last block")
        << with(run, [](Scenario& s) {
               s.blocks = {470};
               s.reports = Reports::OfTheLastBlock;
           });
    // The first tone, placed before the block is known: on PipeWire's block of 1024 and on its
    // largest.
    for (const auto& [suffix, first] : std::initializer_list<std::pair<const char*, Scenario>>{
             {"", run}, {", blocks of 2048", with(run, [](Scenario& s) { s.blocks = {470}; })}}) {
        QTest::addRow("a tone asked for with the stream's start%s", suffix)
            << with(first, [](Scenario& s) { s.firstTick = 0ms; });
        // As while a stream comes up again: it tells no time until it has played.
        QTest::addRow("a tone asked for before the stream's first request%s", suffix)
            << with(first, [](Scenario& s) {
                   s.firstTick = 0ms;
                   s.tickFirst = true;
               });
        QTest::addRow("a tone asked for 20 ms after the start%s", suffix)
            << with(first, [](Scenario& s) { s.firstTick = 20ms; });
        QTest::addRow("a tone asked for as priming ends%s", suffix)
            << with(first, [](Scenario& s) { s.firstTick = ToneFlow::PrimingTime; });
    }
}

// A run behind a speaker of 250 ms, stopped 60 ms after its eighth tick, and SENDEN again.
Scenario stoppedBehind(const Scenario& run)
{
    return with(run, [](Scenario& s) {
        s.latency = 250ms;
        s.stopAfter = 8;
        s.stopLater = 60ms;
        s.ticksAgain = 4;
    });
}

// STOP at every moment of a tick, behind a speaker, on a busy machine, on a grown block.
void addEveryMomentRows(const Scenario& behind)
{
    for (const auto& [name, variant] : std::initializer_list<std::pair<const char*, Scenario>>{
             {"", behind},
             {", reports of the last block",
              with(behind, [](Scenario& s) { s.reports = Reports::OfTheLastBlock; })},
             {", reports read 25 ms late, the rewrite 5 ms on its way",
              with(behind,
                   [](Scenario& s) {
                       s.reports = Reports::Late;
                       s.reportsLate = 25ms;
                       s.rewriteLate = 5ms;
                   })},
             {", twice the block now and then", with(behind,
                                                     [](Scenario& s) {
                                                         s.blocks = {235, 235, 235, 470};
                                                     })},
             {", the block grown to 2048",
              with(behind,
                   [](Scenario& s) {
                       s.mishap = {Mishap::BlockGrows, s.firstTick, {}, {}, 470};
                   })},
             {", the block grown to 2048 as the stream was primed, the rewrite 5 ms on its way",
              with(behind,
                   [](Scenario& s) {
                       s.rewriteLate = 5ms;
                       s.mishap = {Mishap::BlockGrows, 200ms, {}, {}, 470};
                   })},
             {", the block grown to 2048, no speaker", with(behind, [](Scenario& s) {
                  s.latency = 0ms;
                  s.mishap = {Mishap::BlockGrows, s.firstTick, {}, {}, 470};
              })}}) {
        Scenario every = variant;
        every.everyMoment = true;
        QTest::newRow(
            qPrintable(QStringLiteral("STOP at every moment of a tick behind 250 ms%1").arg(name)))
            << every;
    }
}

// STOP at a moment of a tick, and SENDEN again.
void addStopRows(const Scenario& run)
{
    const Scenario stop = with(run, [](Scenario& s) { s.stopAfter = 8; });
    QTest::newRow("STOP before the first tick") << with(stop, [](Scenario& s) {
        s.stopAfter = 0;
        s.ticksAgain = 4;
    });
    QTest::newRow("STOP before the first tone is heard") << with(stop, [](Scenario& s) {
        s.stopAfter = 1;
        s.stopLater = 20ms;
        s.ticksAgain = 4;
    });
    QTest::newRow("STOP during a tone") << with(stop, [](Scenario& s) { s.stopLater = 100ms; });
    QTest::newRow("STOP between tones") << with(stop, [](Scenario& s) { s.stopLater = 40ms; });
    const Scenario behind = stoppedBehind(run);
    QTest::newRow("STOP 60 ms after a tick behind 250 ms, SENDEN again") << behind;
    QTest::newRow("... each report of the last block")
        << with(behind, [](Scenario& s) { s.reports = Reports::OfTheLastBlock; });
    QTest::newRow("... each report read 25 ms late, more than a block")
        << with(behind, [](Scenario& s) {
               s.reports = Reports::Late;
               s.reportsLate = 25ms;
           });
    QTest::newRow("... blocks of twice the block the requests tell, now and then")
        << with(behind, [](Scenario& s) {
               s.blocks = {235, 235, 235, 470};
           });
    QTest::newRow("... the rewrite 5 ms on its way")
        << with(behind, [](Scenario& s) { s.rewriteLate = 5ms; });
    QTest::newRow("... the block grown to 2048 a second before") << with(behind, [](Scenario& s) {
        s.mishap = {Mishap::BlockGrows, s.firstTick, {}, {}, 470};
    });
    QTest::newRow("... on a busy machine: reports read 25 ms late, the rewrite 5 ms on its way")
        << with(behind, [](Scenario& s) {
               s.reports = Reports::Late;
               s.reportsLate = 25ms;
               s.rewriteLate = 5ms;
           });
}

// When a mishap comes: 30 ms after the seventh tick.
Clock::duration midRun(const Scenario& run)
{
    return run.firstTick + 6 * TickInterval + 30ms;
}

// The stream moved to another speaker mid-run.
void addMoveRows(const Scenario& run)
{
    const Clock::duration at = midRun(run);
    QTest::newRow("moved to a speaker 250 ms further") << with(run, [&](Scenario& s) {
        s.mishap = {Mishap::Moved, at, 250ms};
    });
    QTest::newRow("moved to a speaker 250 ms nearer") << with(run, [&](Scenario& s) {
        s.latency = 250ms;
        s.mishap = {Mishap::Moved, at, 0ms};
    });
    // As a sink that tunnels to another server takes 50 ms at a time: the beat moves at the
    // move, not once the old sink's requests are forgotten.
    QTest::newRow("moved to a speaker 250 ms further, of twice the block")
        << with(run, [&](Scenario& s) {
               s.ticks = 30;
               s.mishap = {Mishap::Moved, at, 250ms, {}, 470};
           });
}

// The program or the server standing still mid-run, for a while or for good.
void addStandstillRows(const Scenario& run)
{
    const Clock::duration at = midRun(run);
    QTest::newRow("the program held up till the stream ran dry") << with(run, [&](Scenario& s) {
        s.mishap = {Mishap::HeldUp, at, {}, 250ms};
    });
    QTest::newRow("the server stands still for 400 ms") << with(run, [&](Scenario& s) {
        s.ticks = 20;
        s.mishap = {Mishap::Stalls, at, {}, 400ms};
    });
    QTest::newRow("the server stops answering") << with(run, [&](Scenario& s) {
        s.ticks = 30;
        s.mishap = {Mishap::Stalls, at, {}, 1500ms};
    });
    // Back before its stream is made again: a stream that takes a tick to come up meets one,
    // which is heard, as are those after it.
    QTest::newRow("the server back, a tone asked for while the new stream comes up")
        << with(run, [&](Scenario& s) {
               s.ticks = 30;
               s.mishap = {Mishap::Stalls, at, {}, 1100ms};
               s.comingUp = TickInterval;
           });
}

// The server's block grown mid-run.
void addGrowthRows(const Scenario& run)
{
    // Long enough for the ticks to meet the grown blocks at every moment of them.
    const Scenario grows = with(run, [&](Scenario& s) {
        s.ticks = 80;
        s.mishap = {Mishap::BlockGrows, midRun(run), {}, {}, 470};
    });
    QTest::newRow("the block grows to 2048") << grows;
    QTest::newRow("the block grows from 256 to 2048")
        << with(grows, [](Scenario& s) { s.blocks = {59}; });
}

// What happens to the stream, the server or the program mid-run.
void addMishapRows(const Scenario& run)
{
    addMoveRows(run);
    addStandstillRows(run);
    addGrowthRows(run);
}

} // namespace

class TestToneFlow : public QObject
{
    Q_OBJECT

private slots:
    void feedStates_data();
    void feedStates();
    void playsAndStops_data();
    void playsAndStops();

private:
    void hear(const Scenario& scenario);
};

// Each state's answer to each event, as the table in toneflow.h has it.
void TestToneFlow::feedStates_data()
{
    using Feed = ToneFlow::Feed;
    using Event = ToneFlow::FeedEvent;
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<Event>("event");
    QTest::addColumn<std::optional<Feed>>("after");
    const std::optional<Feed> same;
    QTest::newRow("priming, primed")
        << Feed::Priming << Event::Primed << std::optional(Feed::Running);
    QTest::newRow("priming, a tone") << Feed::Priming << Event::ToneAsked << same;
    QTest::newRow("priming, idle") << Feed::Priming << Event::Idle << same;
    QTest::newRow("running, a tone")
        << Feed::Running << Event::ToneAsked << std::optional(Feed::Running);
    QTest::newRow("running, idle") << Feed::Running << Event::Idle << std::optional(Feed::Drying);
    QTest::newRow("running, run dry") << Feed::Running << Event::RanDry << same;
    QTest::newRow("drying, a tone")
        << Feed::Drying << Event::ToneAsked << std::optional(Feed::Running);
    QTest::newRow("drying, run dry")
        << Feed::Drying << Event::RanDry << std::optional(Feed::Corked);
    QTest::newRow("corked, a tone")
        << Feed::Corked << Event::ToneAsked << std::optional(Feed::Running);
    QTest::newRow("corked, idle") << Feed::Corked << Event::Idle << same;
    QTest::newRow("corked, primed") << Feed::Corked << Event::Primed << same;
}

void TestToneFlow::feedStates()
{
    QFETCH(ToneFlow::Feed, feed);
    QFETCH(ToneFlow::FeedEvent, event);
    QFETCH(std::optional<ToneFlow::Feed>, after);
    QCOMPARE(ToneFlow::after(feed, event), after);
}

void TestToneFlow::playsAndStops_data()
{
    QTest::addColumn<Scenario>("scenario");
    const Scenario run;
    addRunRows(run);
    addStopRows(run);
    addEveryMomentRows(stoppedBehind(run));
    addMishapRows(run);
}

// Every tone asked for and not taken back is heard once, whole, on its run's beat, and told
// ended after it has been heard, soon; a tone taken back is not heard at all. Where a mishap
// breaks the beat or keeps the server from playing, the tones it reaches are excused the beat,
// or being heard, and named.
void TestToneFlow::playsAndStops()
{
    QFETCH(Scenario, scenario);
    if (!scenario.everyMoment)
        return hear(scenario);
    for (auto later = 0ms; later < TickInterval; later += 5ms) {
        scenario.stopLater = later;
        hear(scenario);
        if (QTest::currentTestFailed())
            return qInfo("with STOP %lld ms after the tick", (long long)later.count());
    }
}

void TestToneFlow::hear(const Scenario& scenario)
{
    MadeUpStream stream(scenario);
    stream.run();
    Verdict verdict(scenario, stream);
    std::optional<QString> fault;
    for (const MadeUpStream::Asked& asked : stream.asked)
        if (!fault)
            fault = verdict.faultOf(asked);
    QVERIFY2(!fault, qPrintable(fault.value_or(QString())));
    if (scenario.mishap.kind != Mishap::HeldUp && scenario.mishap.kind != Mishap::Stalls)
        QCOMPARE(stream.underflows, 0);
    for (std::size_t k = 1; k < stream.told.size(); ++k)
        QVERIFY(stream.told[k].first > stream.told[k - 1].first);
    for (const QString& excuse : verdict.excused)
        qInfo("excused: %s", qPrintable(excuse));
    if (!scenario.everyMoment)
        qInfo("%s", qPrintable(verdict.summary()));
}

QTEST_APPLESS_MAIN(TestToneFlow)
#include "tst_toneflow.moc"
