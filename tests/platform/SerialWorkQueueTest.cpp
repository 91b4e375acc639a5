/*
 * Checks that the queue runs its jobs one at a time, in the order given, on a thread of its own;
 * that onMainThread delivers on the application thread; that destruction still runs the jobs
 * already queued; and that sync returns only after the job has run.
 */
#include "platform/SerialWorkQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

TEST(SerialWorkQueueTest, RunsJobsInOrderOffTheMainThreadAndAnswersOnIt)
{
    // Each job appends its index, bumps running while it runs and clears offMain if it finds
    // itself on the main thread or outside the queue.
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    bool offMain = true;
    bool answeredOnMain = false;
    QEventLoop loop;
    {
        SerialWorkQueue queue(QStringLiteral("test queue"));
        for (int i = 0; i < 50; ++i) {
            queue.async([&, i] {
                // fetch_add returns the count before the increment, so a nonzero value means
                // another job was running at the same time.
                overlapped = overlapped || running.fetch_add(1) != 0;
                offMain = offMain && QThread::currentThread() != qApp->thread() && queue.isCurrent();
                order.push_back(i); // only this queue's thread touches it
                running.fetch_sub(1);
            });
        }
        // Queued last, so its answer posted to the main thread arrives only after all fifty jobs
        // have run.
        queue.async([&] {
            SerialWorkQueue::onMainThread([&] {
                answeredOnMain = QThread::currentThread() == qApp->thread();
                loop.quit();
            });
        });
        // The five-second cap ends the loop if the answer never comes, so the checks below fail
        // instead of hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(answeredOnMain);
}

TEST(SerialWorkQueueTest, DestructionRunsTheJobsAlreadyQueued)
{
    std::atomic<int> ran{0};
    {
        SerialWorkQueue queue(QStringLiteral("test queue"));
        // The slow first job keeps the ten counting jobs waiting when the queue leaves scope, so a
        // count of 10 shows that destruction ran them.
        queue.async([] { QThread::msleep(50); });
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialWorkQueueTest, SyncWaitsForItsJob)
{
    SerialWorkQueue queue(QStringLiteral("test queue"));
    int value = 0;
    queue.async([&] { QThread::msleep(20); value = 1; });
    // Only waiting gives 7: the async job sets 1 and this job multiplies it (1 × 7); a job that
    // ran too early would leave 0 × 7, later overwritten with 1.
    queue.sync([&] { value *= 7; });
    EXPECT_EQ(value, 7);
}
