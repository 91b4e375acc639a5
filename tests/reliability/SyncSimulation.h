#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// A randomized simulation of several devices sharing one cloud container, driven through the real
// collection, file manager and sync engine.
//
// Each device is a data folder of its own; all of them use one container folder. The devices
// take turns: a step opens a session on one device exactly as one run of the command-line tool
// does (the collection is created, the engine's first listing awaited, the documents loaded), acts
// (creates, renames, reorders, deletes or edits documents, synchronises, or synchronises while an
// open document holds unsaved edits), waits for its saves and closes the session. Only one device
// lives at a time: the data folder and the settings are process-wide.
//
// A "race" step plays what a file-sync service does when two devices upload the same document
// at once: both devices edit it, the first synchronises, the service's copy of the container that
// the second one sees still holds the old file, the second synchronises, and the service keeps one
// upload as the document and the other as a conflict copy named the way Syncthing, Dropbox or
// Nextcloud name theirs.
//
// After the steps every device synchronises until nothing is due, twice round, and the state is
// checked: the same documents with the same bytes everywhere, every file readable, the ledgers
// holding exactly the documents present on both sides, no conflict copy left unresolved, and
// every item title ever written present in some document (in its own document or a conflict
// document of it) unless a later step replaced or removed it, or deleted its document.
//
// With the note service, steps also link and unlink documents, run note passes, and add items
// to notes on the service's side; after the quiescence (which then runs note passes too) every
// linked document must have a note of its own in the service, and an item added to a note counts as
// an edit that must not be lost (it may also stay in its note: the service keeps the note of a
// deleted document, and an unlinked one in its trash).
//
// A step is a list of text tokens (device, kind, arguments), so that a failing run prints a replay
// that can be kept as a regression case. Steps that name a document or an item that does not
// exist when they run do nothing, so a replay still runs when steps are taken out of it.
namespace SyncSim {

using Step = QStringList;
using Steps = std::vector<Step>;

struct Options {
    int devices = 3;
    // Where the device and container folders are made (a fresh folder per run below it).
    QString workFolder; // empty: /dev/shm when it exists, else the temporary folder
    // Prints every step with its duration and then what each device and the cloud hold.
    bool trace = false;
    // Adds the note service (the stand-in service, one account for all devices): documents are
    // linked to notes and unlinked, note passes run, notes are edited on the service's side.
    bool noteService = false;
    // Keeps the folders of a run that found a violation (their place is printed) for a look at
    // the files, ledgers and backups it left.
    bool keepFailedRuns = false;
};

struct Result {
    Steps steps; // the steps that ran (generated or given)
    QStringList violations; // empty when every check passed
    int64_t stepCount = 0;
};

// Generates and runs `steps` random steps from `seed`, then checks.
Result runSeed(uint64_t seed, int steps, const Options &options);
// Runs the given steps, then checks.
Result runSteps(const Steps &steps, const Options &options);

// Removes steps while the run still fails with a violation of the same kind as the first one of
// `failing`; answers the smallest list found. `budget` bounds the number of replays.
Steps shrink(const Steps &steps, const QStringList &violations, const Options &options, int budget = 300);

// One step per line, as C++ string literals ready for a regression table.
QString formatReplay(const Steps &steps);
// "A|edit|Plan|add|0|x" <-> {"A", "edit", "Plan", "add", "0", "x"}
QString encodeStep(const Step &step);
Step decodeStep(const QString &text);

// The kind of a violation (the text before the first ':').
QString violationKind(const QString &violation);

} // namespace SyncSim
