#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Kills the command-line tool with SIGKILL at random moments while it saves, renames, merges and
// synchronises, on two devices sharing one container, and checks what is left.
//
// Each round prepares a change and runs one command, killed after a random delay drawn from the
// command's usual duration: an edit of "Plan" (a new item), a rename of the second document, or
// "sync --once" on device A after both devices changed "Plan" (the same item, so one version
// wins and the other becomes a conflict document, or different items, so they merge) and B has
// synchronised. Right after the kill every document file of both devices, the cloud folder and
// the library folders must read whole; the edited document must hold its old or its new
// outline; the renamed one must be under exactly one of its two names with its outline; and no
// item title that existed before the command may be gone. Then "sync --once" runs on A, B, A, B
// and everything must agree: the same documents with the same bytes on both devices and in the
// cloud, the ledgers listing exactly those, every item title written and not replaced since
// present. The world starts afresh every 25 kills, so documents do not pile up.
namespace KillSoak {

struct Options {
    QString ivy; // the tool's binary
    int kills = 50; // kills wanted (a command that finishes before its kill does not count)
    uint64_t seed = 1;
    QString workFolder; // empty: the temporary folder
    std::function<void(const QString &)> log; // progress and violations, when set
};

struct Result {
    int kills = 0;
    int killsAfterWrites = 0; // kills that came after the command had changed some file
    int runs = 0; // commands started to be killed, finished or not
    int leftoverTemporaryFiles = 0; // temporary files killed writes left behind (never listed)
    QStringList violations;
};

Result run(const Options &options);

} // namespace KillSoak
