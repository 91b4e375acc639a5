#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The timing loop and the report format every benchmark program shares.
//
// A goal compares the project's figure with a peer's figure measured in the same run: the sides
// run alternately (which one goes first alternates too), after one warm-up run each, and each
// side's figure is its fastest run. On a shared machine a run is only ever slowed down by its
// neighbours, never sped up, so the fastest of several runs is the steadiest estimate of the
// work itself; the median is kept for context. Each goal prints exactly one line:
//   <name>: ivy <x>, peer <y>, ratio <r> (goal <op> <g>)
// Lines that only give context start with "# "; informational comparisons keep the goal line's
// shape but end in "(informational)" instead of a goal.
namespace bench {

using Clock = std::chrono::steady_clock;

struct Settings {
    int repetitions = 15; // timed runs of each side per comparison
};

// Reads the options common to every benchmark program: --repetitions N (or --reps N).
// Unknown options are reported and ignored, so one command line fits every program.
Settings parseSettings(int argc, char **argv);

struct Samples {
    std::vector<double> seconds;
    double median() const;
    double min() const;
    double figure() const { return min(); } // what goal lines report
};

// Runs every side `repetitions` times, after a warm-up run of each, one round at a time with the
// order rotating from round to round. Each call returns the seconds it measured (so a side can
// keep setup out of the timed part, or divide a batch into a cost per operation). Every run
// starts from the same allocator state (freed memory handed back): otherwise a run that finds
// pages another side's run left mapped is faster than one that must fault in fresh ones, and the
// order of the sides would decide the figures.
std::vector<Samples> measureAlternately(int repetitions, const std::vector<std::function<double()>> &sides);

// Hands freed memory back (glibc's malloc_trim). measureAlternately calls it before every run; a
// run that frees a large structure before its timed part (resetting state) calls it itself:
// otherwise the allocator tidies the hundreds of thousands of small blocks just freed during the
// next large allocation, inside the timed part.
void releaseFreedMemory();

// Seconds one call of `work` takes.
double timeOnce(const std::function<void()> &work);

struct Comparison {
    Samples ivy;
    Samples peer;
    double ratio() const; // ivy figure / peer figure
};
// Runs `ivy` and `peer` alternately `repetitions` times each, after a warm-up run of each, and
// times every run.
Comparison compare(int repetitions, const std::function<void()> &ivy, const std::function<void()> &peer);
// The same for work that times itself (untimed setup before the timed part, or a batch divided
// into a cost per operation): each call returns the seconds it measured.
Comparison compareTimed(int repetitions, const std::function<double()> &ivy, const std::function<double()> &peer);

// A duration in the unit that suits it (s, ms, µs as "us", ns), with three significant digits.
std::string formatSeconds(double seconds);
// The same, in the unit chosen for `reference`, so two figures on one line share a unit.
std::string formatSecondsLike(double seconds, double reference);
std::string formatNumber(double value, int decimals);

void printGoal(std::string_view name, const std::string &ivy, const std::string &peer, const std::string &ratio,
               std::string_view op, std::string_view goal);
// ivy and peer durations with their ratio, against a goal on the ratio.
void printTimeGoal(std::string_view name, const Comparison &comparison, std::string_view op, double goal);
void printTimeInfo(std::string_view name, const Comparison &comparison);
// A context line ("# ...").
void printNote(const std::string &text);

} // namespace bench
