// The sync engine and the file manager hop onto the main thread and wait there: the tests run
// with a QCoreApplication and wait by running its event loop.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // A temporary folder of this run's own, inherited by the ivy processes it starts: the file
    // coordination lock files live there, so test runs never wait on each other's locks.
    QTemporaryDir runFolder;
    if (runFolder.isValid())
        qputenv("TMPDIR", QFile::encodeName(runFolder.path()));
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
