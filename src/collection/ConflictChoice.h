#pragma once

#include <QString>
#include <QStringList>

// Which version of a document wins whole when conflicting versions cannot be merged, and which
// versions lose (each of them is then kept as a conflict document beside the winner, so nothing
// is lost). A pure function of the versions and the local state, so every case is tested from a
// table.
namespace ConflictChoice {

enum class Winner {
    FirstVersion, // the first version the engine listed (a copy of its file)
    LocalState, // the document as this device holds it, unsaved edits included
};

struct Choice {
    Winner winner = Winner::LocalState;
    QStringList losers; // in the order given, each path once
    friend bool operator==(const Choice &, const Choice &) = default;
};

// `versions`: the paths of the conflicting versions, in the engine's order (empty paths are no
// version). `localFile`: the document's file in the documents folder; `localSaved`: its record
// holds nothing unsaved. With several versions and nothing unsaved, the first version wins; with
// unsaved edits, or a single version (a file that changed under the record), the local state
// wins, and every version that is not the local file loses; the local file itself loses only
// when it is the single version (it arrived under the unsaved local state).
Choice choose(const QStringList &versions, const QString &localFile, bool localSaved);

} // namespace ConflictChoice
