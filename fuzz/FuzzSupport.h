#pragma once

// Helpers the fuzz targets share.
#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace FuzzSupport {

// A failed property: reported and turned into a crash, which libFuzzer keeps as a finding.
inline void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// A new empty folder for the files a target writes, removed at exit. In memory (/dev/shm) where
// there is one: the stores flush every file they write to disk, which on a disk costs
// milliseconds per input and on tmpfs nothing.
inline QString scratchFolder(const char *name)
{
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + '/' + name + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    static QString made;
    made = QString::fromLocal8Bit(pattern.c_str());
    std::atexit([] { QDir(made).removeRecursively(); });
    return made;
}

} // namespace FuzzSupport
