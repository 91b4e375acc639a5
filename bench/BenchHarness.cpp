/*
 * Implements the shared benchmark harness: option parsing, alternating timed runs, per-side
 * statistics and the report lines. compare wraps untimed work in timeOnce and hands it to
 * compareTimed. compareTimed runs measureAlternately over exactly two sides and splits the result
 * into the ivy and peer Samples. The print functions show both figures in the unit chosen for the
 * larger one, and each goal or informational line is followed by a "# " medians line.
 */
#include "BenchHarness.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

Settings parseSettings(int argc, char **argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        // A --reps with no value after it falls to the else branch and is reported as unknown.
        // Non-numeric text makes atoi return 0, which max raises to 1 run.
        if ((std::strcmp(argv[i], "--repetitions") == 0 || std::strcmp(argv[i], "--reps") == 0) && i + 1 < argc) {
            settings.repetitions = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "%s: ignoring unknown option %s\n", argv[0], argv[i]);
        }
    }
    return settings;
}

double Samples::median() const
{
    if (seconds.empty())
        return 0;
    // A copy is sorted so that seconds keeps run order. With an even count the two middle values
    // are averaged: {3,1,4,2} sorts to {1,2,3,4}, middle is 2, and the median is (2+3)/2 = 2.5.
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Samples::min() const
{
    return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
}

double Comparison::ratio() const
{
    const double peerFigure = peer.figure();
    // A peer figure of 0, as with no samples, yields ratio 0 instead of a division by zero.
    return peerFigure > 0 ? ivy.figure() / peerFigure : 0;
}

void releaseFreedMemory()
{
    // glibc call; the argument 0 asks it to keep no extra padding at the top of the heap.
    malloc_trim(0);
}

double timeOnce(const std::function<void()> &work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<Samples> measureAlternately(int repetitions, const std::vector<std::function<double()>> &sides)
{
    std::vector<Samples> samples(sides.size());
    // Warm-up: each side runs once and the seconds it returns are discarded.
    for (const auto &side : sides) {
        releaseFreedMemory();
        side();
    }
    for (int round = 0; round < repetitions; ++round) {
        // Rotate the order too, so no side always runs on the caches another one warmed.
        for (size_t k = 0; k < sides.size(); ++k) {
            // With two sides, round 0 runs side 0 then 1 and round 1 runs 1 then 0, so each side
            // leads in alternate rounds.
            const size_t side = (k + size_t(round)) % sides.size();
            releaseFreedMemory();
            samples[side].seconds.push_back(sides[side]());
        }
    }
    return samples;
}

Comparison compareTimed(int repetitions, const std::function<double()> &ivy, const std::function<double()> &peer)
{
    std::vector<Samples> samples = measureAlternately(repetitions, {ivy, peer});
    // Indices 0 and 1 follow the order of the list passed in, ivy first.
    return {std::move(samples[0]), std::move(samples[1])};
}

Comparison compare(int repetitions, const std::function<void()> &ivy, const std::function<void()> &peer)
{
    return compareTimed(
        repetitions, [&ivy] { return timeOnce(ivy); }, [&peer] { return timeOnce(peer); });
}

namespace {

struct Unit {
    const char *name;
    double scale;
};

Unit unitFor(double seconds)
{
    // Thresholds pick the largest unit the value reaches: 0.0042 s falls below 1 but reaches 1e-3,
    // so it is shown in ms with scale 1e3.
    if (seconds >= 1.0)
        return {"s", 1.0};
    if (seconds >= 1e-3)
        return {"ms", 1e3};
    if (seconds >= 1e-6)
        return {"us", 1e6};
    return {"ns", 1e9};
}

std::string withUnit(double seconds, Unit unit)
{
    const double value = seconds * unit.scale;
    // Fewer decimals as the value grows keep about three significant digits: 4.2 ms prints "4.20
    // ms", 42 ms "42.0 ms" and 420 ms "420 ms".
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    return formatNumber(value, decimals) + " " + unit.name;
}

} // namespace

std::string formatNumber(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string formatSeconds(double seconds)
{
    return withUnit(seconds, unitFor(seconds));
}

std::string formatSecondsLike(double seconds, double reference)
{
    // 0.0008 s with reference 0.0042 prints "0.80 ms" instead of "800 us", matching the
    // reference's unit.
    return withUnit(seconds, unitFor(reference));
}

namespace {

// Both figures of a line in the unit that suits the larger one.
std::pair<std::string, std::string> formatPair(double ivy, double peer)
{
    const double larger = std::max(ivy, peer);
    return {formatSecondsLike(ivy, larger), formatSecondsLike(peer, larger)};
}

void printMedians(const Comparison &comparison)
{
    const double peerMedian = comparison.peer.median();
    const auto [ivy, peer] = formatPair(comparison.ivy.median(), peerMedian);
    std::printf("#   medians: ivy %s, peer %s, ratio %s\n", ivy.c_str(), peer.c_str(),
                formatNumber(peerMedian > 0 ? comparison.ivy.median() / peerMedian : 0, 2).c_str());
    std::fflush(stdout);
}

} // namespace

void printGoal(std::string_view name, const std::string &ivy, const std::string &peer, const std::string &ratio,
               std::string_view op, std::string_view goal)
{
    std::printf("%.*s: ivy %s, peer %s, ratio %s (goal %.*s %.*s)\n", int(name.size()), name.data(), ivy.c_str(),
                peer.c_str(), ratio.c_str(), int(op.size()), op.data(), int(goal.size()), goal.data());
    std::fflush(stdout);
}

void printTimeGoal(std::string_view name, const Comparison &comparison, std::string_view op, double goal)
{
    const auto [ivy, peer] = formatPair(comparison.ivy.figure(), comparison.peer.figure());
    char goalText[32];
    // %g prints the goal compactly, so 1.5 becomes "1.5" and 2.0 becomes "2".
    std::snprintf(goalText, sizeof goalText, "%g", goal);
    printGoal(name, ivy, peer, formatNumber(comparison.ratio(), 2), op, goalText);
    printMedians(comparison);
}

void printTimeInfo(std::string_view name, const Comparison &comparison)
{
    const auto [ivy, peer] = formatPair(comparison.ivy.figure(), comparison.peer.figure());
    std::printf("%.*s: ivy %s, peer %s, ratio %s (informational)\n", int(name.size()), name.data(), ivy.c_str(),
                peer.c_str(), formatNumber(comparison.ratio(), 2).c_str());
    std::fflush(stdout);
    printMedians(comparison);
}

void printNote(const std::string &text)
{
    std::printf("# %s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace bench
