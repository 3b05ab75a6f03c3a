// SPDX-License-Identifier: GPL-3.0-or-later
#include "listening.h"
#include "speakers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace listening
{

namespace
{

using namespace std::chrono_literals;

constexpr auto ToneLength = 81ms; // and the margin after it, before it is told heard
// Windows of calls a tick apart lie a little apart, so that no tone falls into two.
constexpr auto Apart = 5ms;

} // namespace

ToneCallLog::ToneCallLog(PulseTonePlayer& player) : player(player)
{
    connect(
        &player, &TonePlayer::ended, this,
        [stamps = stamps](Ticket heard) {
            const std::lock_guard lock(stamps->mutex);
            stamps->told.emplace_back(heard, Clock::now());
        },
        Qt::DirectConnection);
    connect(&player, &TonePlayer::ended, this, [this](Ticket heard) {
        const auto now = Clock::now();
        const std::lock_guard lock(stamps->mutex);
        for (ToneCall& call : calls)
            if (call.played() && call.ticket <= heard && !call.ended) {
                call.ended = now;
                const auto told = std::ranges::find_if(
                    stamps->told, [&](const auto& stamp) { return stamp.first >= call.ticket; });
                if (told != stamps->told.end())
                    call.told = told->second;
            }
        emit ended(heard);
    });
}

TonePlayer::Ticket ToneCallLog::play(std::string_view name)
{
    ToneCall call;
    call.name = name;
    call.start = Clock::now();
    call.ticket = player.play(name);
    call.end = Clock::now();
    calls.push_back(std::move(call));
    return calls.back().ticket;
}

TonePlayer::Ticket ToneCallLog::stop()
{
    stops.push_back(Clock::now());
    const Ticket kept = player.stop();
    for (ToneCall& call : calls)
        if (call.ticket > kept && !call.ended)
            call.stopped = true;
    return kept;
}

std::vector<PlacedTone> placedTones(const Recording& recording)
{
    std::vector<PlacedTone> placed;
    for (const HeardTone& tone : findTones(recording.samples, Recording::Rate))
        placed.push_back({tone, recording.timeOf(double(tone.onset))});
    return placed;
}

HeardCalls hearCalls(const std::vector<ToneCall>& calls, const std::vector<PlacedTone>& tones,
                     Clock::duration tick)
{
    HeardCalls heard;
    heard.perCall.resize(calls.size());
    heard.windows.resize(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (const auto& told = calls[i].told; told && calls[i].played()) {
            const auto onset = *told - ToneLength;
            heard.windows[i] = Span{onset - tick / 2 + Apart, onset + tick / 2 - Apart};
        }
    for (const PlacedTone& tone : tones) {
        bool found = false;
        for (std::size_t i = 0; i < calls.size() && !found; ++i)
            if (const auto& window = heard.windows[i];
                window && tone.onset >= window->from && tone.onset < window->to) {
                heard.perCall[i].push_back(tone);
                found = true;
            }
        if (!found)
            heard.strays.push_back(tone);
    }
    return heard;
}

std::optional<std::string> droppedOut(const Recording& recording, Span span)
{
    // Where the server played nothing, it gave the speaker before the null sink nothing to take
    // in either: what the speaker plays its latency later has the same hole.
    const auto behind = std::chrono::milliseconds(speakers::latencyMs());
    for (const auto& [first, last] : recording.dropouts) {
        const auto from = recording.timeOf(double(first)), to = recording.timeOf(double(last));
        if (to > span.from && from < span.to)
            return "the server played nothing for a while";
        if (behind.count() > 0 && to + behind > span.from && from + behind < span.to)
            return "the server played nothing for a while, the speaker's latency before";
    }
    return std::nullopt;
}

std::string bitsAskedFor(const std::vector<ToneCall>& calls)
{
    std::string bits;
    for (const ToneCall& call : calls)
        bits += call.name == "hoch" ? '1' : '0';
    return bits;
}

std::string bitsHeard(const std::vector<PlacedTone>& tones)
{
    std::string bits;
    for (const PlacedTone& tone : tones)
        bits += bitOf(tone.tone);
    return bits;
}

double millisecondsOf(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    spread.count = values.size();
    if (values.empty())
        return spread;
    std::ranges::sort(values);
    spread.min = values.front();
    spread.max = values.back();
    spread.median = values[values.size() / 2];
    spread.mean = std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    double squares = 0;
    for (const double value : values)
        squares += (value - spread.mean) * (value - spread.mean);
    spread.deviation = std::sqrt(squares / double(values.size()));
    return spread;
}

std::string toText(const Spread& spread)
{
    char text[160];
    std::snprintf(
        text, sizeof text, "%zu values: min %.2f, median %.2f, max %.2f, mean %.2f, stddev %.2f ms",
        spread.count, spread.min, spread.median, spread.max, spread.mean, spread.deviation);
    return text;
}

std::vector<double> callDurations(const std::vector<ToneCall>& calls)
{
    std::vector<double> durations;
    for (const ToneCall& call : calls)
        durations.push_back(millisecondsOf(call.end - call.start));
    return durations;
}

std::vector<double> tickLateness(const std::vector<ToneCall>& calls, Clock::time_point start,
                                 Clock::duration period)
{
    std::vector<double> lateness;
    for (std::size_t n = 0; n < calls.size(); ++n)
        lateness.push_back(millisecondsOf(calls[n].start - (start + period * long(n + 1))));
    return lateness;
}

} // namespace listening
