#pragma once

#include <QHash>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Event;

// The copies of documents waiting to be written, the one being written now, and how the last
// write of each document ended. Filled on the main thread (a save hands over a copy of its
// record), emptied on the sync thread, which writes each copy.
//
// At most one copy per title waits: a later save of a document replaces its waiting copy (the
// later copy holds everything the earlier one did). A copy with an empty title stands for any
// document and is replaced by every save.
//
// Threads: any. The queue and the copy being written are guarded by one recursive lock (held
// across a look at both, see lock()); the outcomes by their own.
class SaveQueue
{
public:
    void add(std::unique_ptr<Event> copy);
    void remove(const QString &title);
    // Takes the first copy out and marks its file as being written, in one step: a look at the
    // queue and the writer under lock() never finds the copy in neither place. Null when empty.
    std::unique_ptr<Event> takeNextForWriting();
    // The copy taken last is written (or failed): no file is being written.
    void writingDone();
    bool contains(const QString &title);
    size_t size();
    QString writingPath() const;
    // The first waiting copy of the title takes the version (its file's marks advanced).
    void setVersionOfWaitingCopy(const QString &title, int32_t version);
    // For a look at the queue and the writer together.
    QRecursiveMutex &lock() { return m_lock; }

    // The outcome of a write of the document: nothing on success, else the system's reason.
    // Answers whether a failure follows a success (a failing document is told once).
    bool recordOutcome(const QString &title, const std::optional<QString> &failure);
    std::optional<QString> failure(const QString &title) const;
    QHash<QString, QString> failures() const;

private:
    mutable QRecursiveMutex m_lock;
    std::vector<std::unique_ptr<Event>> m_copies; // under m_lock
    QString m_writingPath; // under m_lock
    mutable QMutex m_failuresLock;
    QHash<QString, QString> m_failures; // title -> reason; under m_failuresLock
};
