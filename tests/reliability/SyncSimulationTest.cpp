#include "SyncSimulation.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace {

int fromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

SyncSim::Options options()
{
    return SyncSim::Options();
}

// Runs the seeds; every failing seed is a test failure with its violations and (the first one's)
// shrunk replay. Prints the figures and answers the number of failing seeds.
int runSeeds(const char *what, int firstSeed, int seeds, int steps, const SyncSim::Options &options)
{
    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    for (int seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        const SyncSim::Result result = SyncSim::runSeed(uint64_t(seed), steps, options);
        if (result.violations.isEmpty())
            continue;
        ++failures;
        // Shrinking replays the steps many times: the first failure only.
        const int budget = fromEnvironment("IVY_SIM_SHRINK_BUDGET", 200);
        const SyncSim::Steps replay = SyncSim::shrink(result.steps, result.violations, options, failures == 1 ? budget : 0);
        ADD_FAILURE() << "seed " << seed << ":\n  " << result.violations.join(QStringLiteral("\n  ")).toStdString()
                      << "\nreplay (" << replay.size() << " steps):\n"
                      << SyncSim::formatReplay(replay).toStdString();
    }
    std::printf("%s: %d, steps: %d, violations: %d (%.1f s)\n", what, seeds, seeds * steps, failures, clock.elapsed() / 1000.0);
    return failures;
}

// A set of seeds split into blocks that ctest runs side by side; the environment variables
// change the number of seeds (all blocks together) and the first one.
struct SeedSet {
    const char *seedsVariable;
    int defaultSeeds;
    int blocks;
    const char *firstSeedVariable;
    int defaultFirstSeed;
};

void runBlock(const char *what, const SeedSet &set, int block, const SyncSim::Options &options)
{
    const int seeds = (fromEnvironment(set.seedsVariable, set.defaultSeeds) + set.blocks - 1) / set.blocks;
    const int steps = fromEnvironment("IVY_SIM_STEPS", 60);
    const int firstSeed = fromEnvironment(set.firstSeedVariable, set.defaultFirstSeed) + block * seeds;
    runSeeds(what, firstSeed, seeds, steps, options);
}

} // namespace

// Random steps on three devices from a bounded set of seeds, in four blocks that ctest can run
// side by side; a failing seed prints its replay, shrunk, ready for the regression table below.
// IVY_SIM_SEEDS (all blocks together), IVY_SIM_STEPS and IVY_SIM_FIRST_SEED change the set,
// IVY_SIM_SHRINK_BUDGET the number of replays spent on shrinking (200).
class SyncSimulationSeeds : public ::testing::TestWithParam<int>
{
};

TEST_P(SyncSimulationSeeds, ConvergeAndLoseNothing)
{
#ifdef IVY_SANITIZED
    const int defaultSeeds = 40; // the sanitizers make a step about twice as slow
#else
    const int defaultSeeds = 200;
#endif
    runBlock("seeds", {"IVY_SIM_SEEDS", defaultSeeds, 4, "IVY_SIM_FIRST_SEED", 1}, GetParam(), options());
}

INSTANTIATE_TEST_SUITE_P(Blocks, SyncSimulationSeeds, ::testing::Range(0, 4));

// The same with the note service: documents linked to notes, note passes, service-side edits;
// in two blocks. IVY_SIM_NOTE_SEEDS changes the number of seeds (both blocks together),
// IVY_SIM_NOTE_FIRST_SEED the first (100001).
class SyncSimulationNoteSeeds : public ::testing::TestWithParam<int>
{
};

TEST_P(SyncSimulationNoteSeeds, ConvergeAndLoseNothing)
{
#ifdef IVY_SANITIZED
    const int defaultSeeds = 10;
#else
    const int defaultSeeds = 40;
#endif
    SyncSim::Options withNotes = options();
    withNotes.noteService = true;
    runBlock("note-service seeds", {"IVY_SIM_NOTE_SEEDS", defaultSeeds, 2, "IVY_SIM_NOTE_FIRST_SEED", 100001}, GetParam(), withNotes);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SyncSimulationNoteSeeds, ::testing::Range(0, 2));

// Step lists of seeds that failed once, shrunk, each named after the fault it found.
struct Regression {
    const char *name;
    std::vector<const char *> steps;
};

void PrintTo(const Regression &regression, std::ostream *os)
{
    *os << regression.name;
}

class SyncSimulationRegression : public ::testing::TestWithParam<Regression>
{
};

TEST_P(SyncSimulationRegression, ConvergesAndLosesNothing)
{
    SyncSim::Steps steps;
    for (const char *step : GetParam().steps)
        steps.push_back(SyncSim::decodeStep(QString::fromUtf8(step)));
    const SyncSim::Result result = SyncSim::runSteps(steps, options());
    EXPECT_TRUE(result.violations.isEmpty()) << result.violations.join(QStringLiteral("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, SyncSimulationRegression,
    ::testing::Values(
        // B deleted D0 (its deletion not synchronised yet), then C edited it and synchronised; B's
        // deletion reached the cloud afterwards and took C's later edit with it.
        Regression{"DeletionElsewhereEarlierDoesNotTakeALaterEdit",
                   {
                       "C|new|D0",
                       "B|race|D0|C|nextcloud|first|add|0|s10.0|add|0|s10.1|/|add|0|s10.50|add|0.0|s10.51|title|0|s10.52|remove|0.0",
                       "C|edit|D0|add|0|s13.0|move|1,1|2|title|0|s13.2",
                       "B|delete|D0",
                       "A|race|D0|C|nextcloud|second|check|0|add|1.0|s45.1|remove|1|/|title|1|s45.50|check|0",
                   }},
        // A edited D16 while a service conflict copy lay beside it at the same version: the merge of
        // the cloud copy and the conflict copy was installed over A's local changes.
        Regression{"LocalChangesTakePartInAConflictWithServiceCopies",
                   {
                       "C|new|D16",
                       "C|sync",
                       "B|race|D16|A|nextcloud|first|move|0|1|add|0.0|s42.1|add|0.0.0|s42.2|/|add|2|s42.50|collapse|2|remove|2|level|0|0",
                       "A|race|D16|B|syncthing|second|add|2|s43.0|add|3|s43.1|/|expand|0.0|level|0.0|1",
                   }},
        Regression{"LocalChangesOfTheLosingUploadTakePartInTheNextConflict",
                   {
                       "C|new|D1",
                       "C|sync",
                       "B|edit|D1|add|0|s7.0|title|0|s7.1",
                       "B|race|D1|C|syncthing|second|add|0.0|s8.0|add|0.1|s8.1|/|hide-checked|on|hide-checked|off|title|0|s8.52|title|0|s8.53",
                       "B|race|D1|C|nextcloud|first|remove|0.1|title|0.0|s10.1|add|0.0|s10.2|/|remove|0",
                   }},
        // B had just downloaded D20 (no backup of an earlier state) when it met the service's
        // conflict copy: merged against its own copy as the ancestor, the copy's title replaced
        // the title C had written.
        Regression{"WithoutABackupTheCopyJustDownloadedIsNoCommonAncestor",
                   {
                       "A|new|D20",
                       "A|sync",
                       "C|race|D20|A|syncthing|first|add|0|s27.0|title|0|s27.1|uncheck|0|/|add|0|s27.50",
                       "B|sync",
                   }},
        // A renamed D0 to R3 just after another device's R3 reached the cloud folder: the renamed
        // file and the other R3 were taken for one document, and D0's items were lost.
        Regression{"RenameOntoANameJustTakenInTheCloudIsRefused",
                   {
                       "A|new|D0",
                       "A|edit|D0|add|0|s1.0",
                       "A|sync",
                       "A|rename|D0|R3|arrived",
                   }},
        // B deleted X; A, holding edits, kept it and sent it back at the next version, which C
        // (that had missed the deletion) already held with other items: C took the two for one
        // version and stayed apart from the cloud. A keeps it in one run of the tool (an edit)
        // and synchronises in another.
        Regression{"ADocumentKeptAfterADeletionGoesBackAboveTheDeletedHistory",
                   {
                       "A|new|X",
                       "A|edit|X|add|0|s1.0",
                       "A|sync",
                       "B|sync",
                       "C|sync",
                       "B|edit|X|add|0|s5.0",
                       "B|sync",
                       "C|sync",
                       "A|edit|X|add|0|s8.0",
                       "B|delete|X",
                       "B|sync",
                       "A|edit|X|add|0|s11.0",
                       "A|sync",
                       "C|sync",
                   }},
        // B renamed X away and C renamed Y to X: A's old X and the new X had the same version, and
        // A took them for one.
        Regression{"ANameTakenAgainElsewhereIsNotInStepWithTheOldCopy",
                   {
                       "A|new|X",
                       "A|edit|X|add|0|s1.0",
                       "A|sync",
                       "B|sync",
                       "C|new|Y",
                       "C|edit|Y|add|0|s5.0|add|1|s5.1",
                       "C|sync",
                       "B|rename|X|R7",
                       "B|sync",
                       "C|rename|Y|X",
                   }},
        // B linked a document to a note and edited it; A read the note into its copy, and B's
        // edit met A's upload: the losing version became a conflict document still linked to
        // the note, so two documents wrote one note.
        Regression{"AConflictDocumentIsNotLinkedToTheNoteOfItsDocument",
                   {
                       "B|new|New Outline",
                       "B|link|New Outline",
                       "B|sync",
                       "B|edit|New Outline|add|0.0|s6.0|add|0|s6.1|checkboxes|off|add|0|s6.3",
                   }},
        // C renamed R10 to R29 while A edited R10: A's edited copy came back beside R29, both
        // linked to one note.
        Regression{"ACopyThatCameBackBesideARenamedDocumentDoesNotShareItsNote",
                   {
                       "B|new|D2",
                       "B|edit|D2|add|0|s7.0|add|0.0|s7.1|check|0|add|0.1|s7.3",
                       "B|rename|D2|R10",
                       "B|link|R10",
                       "B|sync",
                       "A|edit|R10|level|0|1|add|0.0|s28.1",
                       "C|rename|R10|R29",
                   }},
        // C renamed R22 while the service's conflict copy of A's upload lay beside it: the copy
        // stayed under the old name, belonging to no document, never merged.
        Regression{"RenameTakesTheServiceConflictCopiesAlong",
                   {
                       "B|new|D1",
                       "B|edit|D1|add|0|s2.0|title|0|s2.1|title|0|s2.2",
                       "B|rename|D1|R10",
                       "B|sync",
                       "C|rename|R10|R22",
                       "B|race|R22|A|syncthing|first|check|0|uncheck|0.1|add|2|s55.2|/|remove|0|level|0|2|collapse|0",
                       "C|rename|R22|R56",
                   }}),
    [](const auto &info) { return std::string(info.param.name); });
