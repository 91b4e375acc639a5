#include "platform/SerialWorkQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>

SerialWorkQueue::SerialWorkQueue(const QString &name) : m_receiver(new QObject)
{
    m_thread.setObjectName(name);
    m_receiver->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_receiver, &QObject::deleteLater);
    m_thread.start();
}

SerialWorkQueue::~SerialWorkQueue()
{
    // Queued after every job already posted, so those still run before the loop ends.
    QMetaObject::invokeMethod(m_receiver, [this] { m_thread.quit(); }, Qt::QueuedConnection);
    m_thread.wait();
}

void SerialWorkQueue::async(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_receiver, std::move(job), Qt::QueuedConnection);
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
