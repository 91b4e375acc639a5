#pragma once

#include <QString>

#include <chrono>
#include <functional>

// An exclusive lock on a lock file (flock on a description of its own, so two objects exclude
// each other whether they live in two processes or in one). Released by unlock, by destruction,
// and by the system when the process ends however it ends: a killed holder never leaves it taken.
//
// For what spans more than one file write: one engine synchronising a data folder at a time, one
// command-line edit of a document at a time. Single files are coordinated by FileCoordinator.
//
// Threads: one object is used by one thread at a time; objects on any threads.
class ProcessLock
{
public:
    explicit ProcessLock(QString lockFile);
    ~ProcessLock();
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;

    // Takes the lock if nobody holds it; true also when this object holds it already.
    bool tryLock();
    // Takes the lock, waiting for it through `wait` (which runs until its condition holds or it
    // gives up, answering which; the main thread passes one that runs its event loop). False
    // when the wait gave up.
    bool lock(const std::function<bool(const std::function<bool()> &condition)> &wait);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    const QString &lockFile() const { return m_lockFile; }

    // <data>/Library/locks/<name>.lock, the folder made when missing.
    static QString lockFileInDataFolder(const QString &name);
    // The lock file of one document, by its file path (letter case ignored, as paths are).
    static QString documentLockFile(const QString &documentPath);

private:
    QString m_lockFile;
    int m_fd = -1;
};
