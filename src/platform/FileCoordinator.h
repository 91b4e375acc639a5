#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <initializer_list>

// File coordination between threads and processes that share files (two app instances, or the
// app and the command-line tool, sharing one cloud container): real advisory locks on a lock file
// kept outside the synchronised folders, so that nobody interleaves a read and a write of one
// file. Readers share a file, a writer has it alone.
//
// A path's lock is one of a fixed number of byte locks in that file, chosen by a hash of the
// path's case-folded, absolute form (paths that differ only in letter case are the same document
// to the synchroniser, so they share a lock). Two paths may share a lock; that only serialises
// them. Locks are always taken in one global order, so two coordinations cannot deadlock, and a
// thread that already holds a lock (a nested coordination) is not made to wait for itself.
//
// The accessor runs at most once, synchronously on the calling thread, with every lock held; it
// does not run at all when a lock cannot be had within the timeout (a peer holding a file for
// that long is taken as coordination failing).
//
// Threads: any.
namespace FileCoordinator {

enum class Access { Read, Write };

struct Item {
    QString path;
    Access access;
};

// False when the accessor did not run (empty path, no lock within `timeout`).
bool coordinate(std::initializer_list<Item> items, const std::function<void()> &accessor,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Where the lock file lives; default "<temp>/ivynotes-coordination-<uid>". Processes that are to
// coordinate must use the same folder (the default does).
void setLockFolder(const QString &path);
QString lockFolder();

} // namespace FileCoordinator
