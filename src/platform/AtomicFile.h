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
// False when any step fails; the old file is then untouched and the temporary file removed.
// A process killed mid-write can leave a temporary file (".<name>.XXXXXX", never ending in the
// file's own extension) behind. Blocking; any thread.
[[nodiscard]] bool writeFileAtomically(const QString &path, QByteArrayView bytes);

// The same for content produced in pieces (too large to hold at once): `produce` hands each piece
// to `write` in order and answers false to give up (so does a failed `write`), which leaves the
// old file untouched.
using AtomicWrite = std::function<bool(QByteArrayView piece)>;
[[nodiscard]] bool writeFileAtomicallyFrom(const QString &path, const std::function<bool(const AtomicWrite &write)> &produce);
