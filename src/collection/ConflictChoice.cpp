/*
 * Picks the winning version and the losing paths from the list, comparing paths to the local file
 * without regard to letter case.
 */
#include "collection/ConflictChoice.h"

namespace ConflictChoice {

Choice choose(const QStringList &versions, const QString &localFile, bool localSaved)
{
    const auto isLocal = [&](const QString &path) { return path.compare(localFile, Qt::CaseInsensitive) == 0; };
    const auto lose = [](Choice &choice, const QString &path) {
        // Empty paths and repeats are skipped, so versions {A, B, B} give losers {B} when the
        // first wins.
        if (!path.isEmpty() && !choice.losers.contains(path))
            choice.losers.append(path);
    };
    Choice choice;
    if (versions.size() > 1 && localSaved) {
        choice.winner = Winner::FirstVersion;
        for (qsizetype i = 1; i < versions.size(); ++i)
            lose(choice, versions[i]);
        return choice;
    }
    choice.winner = Winner::LocalState;
    for (const QString &version : versions) {
        if (!isLocal(version))
            lose(choice, version);
    }
    // The loop skipped this lone version as local, so it is added back here under the local file's
    // spelling.
    if (versions.size() == 1 && isLocal(versions.first()))
        lose(choice, localFile);
    return choice;
}

} // namespace ConflictChoice
