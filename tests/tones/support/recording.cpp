// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording.h"

#include "witness.h"

#include <algorithm>
#include <cmath>

namespace listening
{

namespace
{

// How far the recording's lag may move from one marker to the next: a dropout of the server's
// moves it by a block or two.
constexpr double MostLagStep = 0.05; // s
// Markers beside each other agree to this; one told by reports of another marker, or found in a
// tone's ringing, lies far off them.
constexpr double LagsAgree = 0.002; // s

Clock::duration durationOf(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The markers of a recording against what the server says it played of the witness.
class Markers
{
public:
    Markers(const Recording& recording, const std::vector<Report>& witnessPlayed)
        : recording(recording), witnessPlayed(witnessPlayed), playedLine(fitLine(witnessPlayed))
    {
    }

    // How much later than the server played marker `k` the recording has it, at sample `at`.
    std::optional<double> lagOf(std::size_t at, std::int64_t k) const
    {
        const auto played = playedAt(witnessPlayed, double(witness::markerAt(k)) / Recording::Rate);
        if (!played)
            return std::nullopt;
        return std::chrono::duration<double>(recordedAt(at) - *played).count();
    }

    // The number the freshest reports put nearest.
    std::optional<std::int64_t> numberOf(std::size_t at) const
    {
        const double intoWitness =
            std::chrono::duration<double>(recordedAt(at) - playedLine.timeOf(0)).count() /
            playedLine.scale;
        const auto guess = std::llround(intoWitness / witness::MarkerSeconds);
        std::optional<double> nearest;
        std::int64_t number = 0;
        for (auto k = std::max<std::int64_t>(1, guess - 2); k <= guess + 2; ++k)
            if (const auto lag = lagOf(at, k); lag && (!nearest || std::abs(*lag) < *nearest))
                nearest = std::abs(*lag), number = k;
        return nearest ? std::optional(number) : std::nullopt;
    }

private:
    Clock::time_point recordedAt(std::size_t at) const
    {
        return recording.start + durationOf(double(at) * recording.secondsPerSample);
    }

    const Recording& recording;
    const std::vector<Report>& witnessPlayed;
    const Line playedLine;
};

using MarkerLag = std::pair<std::size_t, double>; // where a marker lies, and its lag

// Each marker's number after the first counted is counted on from it by the samples between
// them, whatever the lag does.
std::vector<MarkerLag> countedLags(const Markers& markers, const std::vector<std::size_t>& found)
{
    std::optional<std::pair<std::size_t, std::int64_t>> counted; // a marker, its number
    const auto countedOn = [](std::pair<std::size_t, std::int64_t> from, std::size_t at) {
        return from.second + std::llround(double(at - from.first) / double(witness::MarkerEvery));
    };
    double countedLag = 0;
    std::vector<MarkerLag> lags;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::size_t at = found[i];
        std::int64_t number = 0;
        if (counted) {
            number = countedOn(*counted, at);
        } else {
            // The count begins at a marker that the next, numbered by the reports, confirms: a
            // blip the server made as a stream began lies off the markers' beat, and a count
            // from it would date the whole recording a marker off.
            const auto first = markers.numberOf(at);
            if (!first || i + 1 == found.size() ||
                markers.numberOf(found[i + 1]) != countedOn({at, *first}, found[i + 1]))
                continue;
            number = *first;
        }
        const auto lag = markers.lagOf(at, number);
        if (!lag)
            continue;
        lags.emplace_back(at, *lag);
        // A marker found in a tone's ringing lies off the count: it is counted from no more.
        if (!counted || std::abs(*lag - countedLag) <= MostLagStep)
            counted = {at, number}, countedLag = *lag;
    }
    return lags;
}

// Where the server dropped out, the lag moves, and the markers after agree with each other
// again: a marker that agrees with neither neighbour is left out.
std::vector<MarkerLag> agreeing(const std::vector<MarkerLag>& lags)
{
    const auto agree = [&](std::size_t i, std::size_t j) {
        return j < lags.size() && std::abs(lags[i].second - lags[j].second) < LagsAgree;
    };
    std::vector<MarkerLag> kept;
    for (std::size_t i = 0; i < lags.size(); ++i)
        if ((i > 0 && agree(i, i - 1)) || agree(i, i + 1))
            kept.push_back(lags[i]);
    return kept;
}

// Puts the recording onto the clock of what the server says it played, marker by marker: where
// the server dropped out, the monitor or the witness may have been held back.
void onPlaybackClock(Recording& recording, const std::vector<Report>& witnessPlayed)
{
    if (witnessPlayed.empty())
        return;
    const Markers markers(recording, witnessPlayed);
    recording.lags = agreeing(countedLags(markers, witness::findMarkers(recording.samples)));
    if (recording.lags.empty())
        return;
    std::vector<double> kept;
    for (const auto& marker : recording.lags)
        kept.push_back(marker.second);
    std::ranges::nth_element(kept, kept.begin() + std::ptrdiff_t(kept.size() / 2));
    recording.dated = true;
    recording.monitorLag = kept[kept.size() / 2];
}

} // namespace

Clock::time_point Line::timeOf(double position) const
{
    return origin + durationOf(offset + scale * position);
}

Line fitLine(const std::vector<Report>& reports)
{
    Line line{reports.front().when};
    const auto secondsOf = [&](const Report& r) {
        return std::chrono::duration<double>(r.when - line.origin).count();
    };
    line.offset = -reports.front().position;
    struct Band {
        double earlier, later;
    };
    for (const Band band :
         {Band{1e9, 1e9}, {0.020, 0.020}, {0.005, 0.002}, {0.005, 0.001}, {0.005, 0.0005}}) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Report& r : reports) {
            const double x = r.position, y = secondsOf(r);
            const double off = y - (line.offset + line.scale * x);
            if (off > band.later || -off > band.earlier)
                continue;
            n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double spread = n * sxx - sx * sx;
        if (n < 2 || spread <= 0)
            break;
        line.scale = (n * sxy - sx * sy) / spread;
        line.offset = (sy - line.scale * sx) / n;
        if (std::abs(line.scale - 1) > 0.01) { // too short a recording to tell the rate
            line.scale = 1;
            line.offset = (sy - sx) / n;
        }
    }
    return line;
}

std::optional<Clock::time_point> playedAt(const std::vector<Report>& reports, double position)
{
    if (reports.empty())
        return std::nullopt;
    const Clock::time_point origin = reports.front().when;
    std::optional<double> lag; // when minus position, in seconds
    for (const Report& report : reports)
        if (std::abs(report.position - position) < 0.1)
            lag = std::min(lag.value_or(1e9),
                           std::chrono::duration<double>(report.when - origin).count() -
                               report.position);
    if (!lag)
        return std::nullopt;
    return origin + durationOf(*lag + position);
}

Clock::time_point Recording::timeOf(double sample) const
{
    double lag = 0;
    const auto nearest = std::ranges::lower_bound(
        lags, sample, {}, [](const auto& marker) { return double(marker.first); });
    if (nearest != lags.end())
        lag = nearest->second;
    if (nearest != lags.begin() &&
        (nearest == lags.end() ||
         sample - double(std::prev(nearest)->first) < double(nearest->first) - sample))
        lag = std::prev(nearest)->second;
    return start + durationOf(sample * secondsPerSample - lag);
}

Recording recordingOf(std::vector<std::int16_t> samples, const std::vector<Report>& recorded,
                      const std::vector<Report>& witnessPlayed)
{
    Recording recording;
    recording.samples = std::move(samples);
    if (recorded.empty())
        return recording;
    const Line line = fitLine(recorded);
    recording.start = line.timeOf(0);
    recording.secondsPerSample = line.scale / Recording::Rate;
    onPlaybackClock(recording, witnessPlayed);
    recording.dropouts = witness::findDropouts(recording.samples);
    return recording;
}

} // namespace listening
