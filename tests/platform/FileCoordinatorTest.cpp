#include "platform/FileCoordinator.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using FileCoordinator::Access;

namespace {

// Holds a write coordination of `path` on a thread of its own until released.
class Holder
{
public:
    explicit Holder(const QString &path)
    {
        m_thread.reset(QThread::create([this, path] {
            FileCoordinator::coordinate({{path, Access::Write}}, [this] {
                m_holding.release();
                m_release.acquire();
            });
        }));
        m_thread->start();
        m_holding.acquire();
    }
    ~Holder()
    {
        m_release.release();
        m_thread->wait();
    }

private:
    QSemaphore m_holding;
    QSemaphore m_release;
    std::unique_ptr<QThread> m_thread;
};

} // namespace

TEST(FileCoordinatorTest, ThreadsOfOneProcessExcludeEachOther)
{
    QTemporaryDir locks;
    FileCoordinator::setLockFolder(locks.path());
    const QString path = QStringLiteral("/tmp/some/document.tnx");
    {
        Holder writer(path);
        bool ran = false;
        EXPECT_FALSE(FileCoordinator::coordinate({{path, Access::Read}}, [&] { ran = true; }, 100ms));
        EXPECT_FALSE(ran);
        // Another file (almost surely another lock) is free meanwhile.
        EXPECT_TRUE(FileCoordinator::coordinate({{path + u"x"_qs, Access::Read}}, [] {}, 100ms));
    }
    EXPECT_TRUE(FileCoordinator::coordinate({{path, Access::Read}}, [] {}, 100ms));
    FileCoordinator::setLockFolder(QString());
}

TEST(FileCoordinatorTest, ARemovedLockFileIsOpenedAgain)
{
    // A cleaner may remove the lock file; a process that kept locking its old description would no
    // longer exclude the others, which lock the new file.
    QTemporaryDir locks;
    FileCoordinator::setLockFolder(locks.path());
    const QString path = QStringLiteral("/tmp/some/other.tnx");
    EXPECT_TRUE(FileCoordinator::coordinate({{path, Access::Read}}, [] {}, 100ms));
    ASSERT_TRUE(QDir(locks.path()).removeRecursively());
    QThread::msleep(1100); // the file is looked at again after a second
    {
        Holder writer(path); // another thread: opens the new file
        EXPECT_FALSE(FileCoordinator::coordinate({{path, Access::Read}}, [] {}, 100ms));
    }
    FileCoordinator::setLockFolder(QString());
}
