#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

// Replaces the file at `path` with `bytes` so that, whatever moment the process or the machine
// stops, the path holds either the old content or the new one, never a mixture: the bytes go to
// a temporary file in the same folder, which is flushed to disk, renamed over the path, and
// then the folder itself is flushed so the rename survives a power cut. A new file gets the
// permissions of an ordinary file (0666 less the umask), a replaced file keeps its own.
//
// False when any step fails; the old file is then untouched, the temporary file removed and the
// system's reason kept for lastAtomicWriteError. A process killed mid-write can leave a temporary
// file (".<name>.XXXXXX", never ending in the file's own extension) behind;
// removeStaleTemporaries clears them. Blocking; any thread.
[[nodiscard]] bool writeFileAtomically(const QString &path, QByteArrayView bytes);

// The same, but only when nothing exists at `path`: the file appears whole or not at all, and of
// two processes creating one path at once exactly one succeeds (the other fails with "File
// exists"). How a new document claims its name.
[[nodiscard]] bool createFileAtomically(const QString &path, QByteArrayView bytes);

// The same for content produced in pieces (too large to hold at once): `produce` hands each piece
// to `write` in order and answers false to give up (so does a failed `write`), which leaves the
// old file untouched.
using AtomicWrite = std::function<bool(QByteArrayView piece)>;
[[nodiscard]] bool writeFileAtomicallyFrom(const QString &path, const std::function<bool(const AtomicWrite &write)> &produce);

// The system's message for the last failed atomic write on this thread ("No space left on
// device", "File too large", ...), or "Could not write the file" when the producer gave up.
QString lastAtomicWriteError();

// Removes the temporary files that writes killed midway left in `folder` (".<name>.tnx.XXXXXX"
// with `extension` "tnx"), when they were last written more than `minimumAge` ago: a write in
// progress in another process keeps its file fresh. Answers how many were removed.
int removeStaleTemporaries(const QString &folder, const QString &extension, qint64 minimumAgeSeconds = 120);
