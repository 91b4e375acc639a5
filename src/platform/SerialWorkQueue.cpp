#include "platform/SerialWorkQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>

#include <deque>

namespace {

// Lives in the queue's thread and runs the jobs, in order. Each `async` posts one `runPending`.
// A job that waits in a nested event loop (a blocking network call) would otherwise have the next
// job's event delivered inside it, starting that job before it ends; the guard makes such a
// nested delivery do nothing, and the outermost `runPending` runs whatever was queued meanwhile.
class JobRunner : public QObject
{
public:
    void add(std::function<void()> job)
    {
        QMutexLocker lock(&m_mutex);
        m_pending.push_back(std::move(job));
    }

    void runPending()
    {
        if (m_running)
            return;
        m_running = true;
        for (;;) {
            std::function<void()> job;
            {
                QMutexLocker lock(&m_mutex);
                if (m_pending.empty())
                    break;
                job = std::move(m_pending.front());
                m_pending.pop_front();
            }
            job();
        }
        m_running = false;
    }

private:
    QMutex m_mutex;
    std::deque<std::function<void()>> m_pending;
    bool m_running = false; // touched by the queue's thread only
};

} // namespace

SerialWorkQueue::SerialWorkQueue(const QString &name) : m_receiver(new JobRunner)
{
    m_thread.setObjectName(name);
    m_receiver->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_receiver, &QObject::deleteLater);
    m_thread.start();
}

SerialWorkQueue::~SerialWorkQueue()
{
    // A job of its own, after every job already queued, so those still run before the loop ends
    // (and never inside a job's nested event loop, which a quit would end as well).
    async([this] { m_thread.quit(); });
    m_thread.wait();
}

void SerialWorkQueue::async(std::function<void()> job)
{
    auto *runner = static_cast<JobRunner *>(m_receiver);
    runner->add(std::move(job));
    QMetaObject::invokeMethod(runner, [runner] { runner->runPending(); }, Qt::QueuedConnection);
}

void SerialWorkQueue::sync(const std::function<void()> &job)
{
    Q_ASSERT_X(!isCurrent(), "SerialWorkQueue::sync", "called from a job of the same queue");
    QSemaphore done;
    async([&] {
        job();
        done.release();
    });
    done.acquire();
}

void SerialWorkQueue::onMainThread(std::function<void()> call)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        call();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}
