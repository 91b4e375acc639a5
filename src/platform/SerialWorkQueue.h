#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

// A serial work queue: jobs run one at a time, in the order they were queued, on one worker
// thread of its own that has an event loop (so a job may run a nested QEventLoop, as a blocking
// network call does).
//
// Threads: `async` from any thread. The destructor runs the jobs already queued, then ends the
// thread; do not queue further jobs while it runs.
class SerialWorkQueue
{
public:
    explicit SerialWorkQueue(const QString &name);
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue &) = delete;
    SerialWorkQueue &operator=(const SerialWorkQueue &) = delete;

    void async(std::function<void()> job);
    // Runs `job` on the queue and waits for it. Never call it from a job of this same queue.
    void sync(const std::function<void()> &job);
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

    // Queues `call` on the main thread's event loop (runs at once when there is no application).
    static void onMainThread(std::function<void()> call);

private:
    QThread m_thread;
    QObject *m_receiver; // lives in m_thread; jobs are delivered to it
};
