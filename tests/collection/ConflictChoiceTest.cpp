/*
 * A table test for ConflictChoice::choose. Each Case gives the version paths found, whether the
 * local document has no unsaved edits, and the expected winner and ordered losers. The cases cover
 * a first-version win against a local-state win, the local path being dropped from the versions
 * (matched without regard to letter case), empty paths, and duplicates. PrintTo names a failing
 * case by its sentence, while the instantiation names the tests by index.
 */
#include "collection/ConflictChoice.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using ConflictChoice::Winner;

// Only local is passed to choose as the document's own path; cloud and the copies live under
// another root.
const QString local = QStringLiteral("/d/Documents/Plan.tnx");
const QString cloud = QStringLiteral("/c/Documents/Plan.tnx");
const QString copyA = QStringLiteral("/c/Documents/Plan.sync-conflict-20260101-000000-A.tnx");
const QString copyB = QStringLiteral("/c/Documents/Plan (conflicted copy 2026-01-01 000000).tnx");

// losers is compared as an ordered list, so the order of the expected list matters.
struct Case {
    const char *name;
    QStringList versions;
    bool localSaved;
    Winner winner;
    QStringList losers;
};

// googletest prints a parameter with this function, so a failure shows the case's sentence instead
// of raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ConflictChoiceTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(ConflictChoiceTable, ChoosesTheWinnerAndKeepsEveryOtherVersion)
{
    const Case &c = GetParam();
    const ConflictChoice::Choice choice = ConflictChoice::choose(c.versions, local, c.localSaved);
    EXPECT_EQ(choice.winner, c.winner);
    EXPECT_EQ(choice.losers, c.losers);
}

// The tests are named by index because googletest names allow only letters, digits and
// underscores; the readable sentence is shown through PrintTo.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictChoiceTable,
    ::testing::Values(
        Case{"several versions, nothing unsaved: the first wins", {cloud, copyA, copyB}, true, Winner::FirstVersion, {copyA, copyB}},
        Case{"several versions, unsaved edits: the local state wins over all", {cloud, copyA}, false, Winner::LocalState, {cloud, copyA}},
        Case{"the local file among the versions is not kept twice", {local, copyA}, false, Winner::LocalState, {copyA}},
        Case{"the local file listed first wins when nothing is unsaved", {local, copyA}, true, Winner::FirstVersion, {copyA}},
        Case{"a single other version loses to the local state", {cloud}, true, Winner::LocalState, {cloud}},
        Case{"a file that changed under the record is kept", {local}, false, Winner::LocalState, {local}},
        Case{"letter case does not make the local file another version",
             {QStringLiteral("/d/Documents/PLAN.tnx"), copyA}, false, Winner::LocalState, {copyA}},
        Case{"empty paths are no versions", {cloud, QString(), copyA}, true, Winner::FirstVersion, {copyA}},
        Case{"a version listed twice is kept once", {cloud, copyA, copyA}, false, Winner::LocalState, {cloud, copyA}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::to_string(info.index); });

} // namespace
