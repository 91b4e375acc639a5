// The test main of suites that run the sync engine or the file manager. Both hop onto the main
// thread and wait there, so the tests run with a QCoreApplication and wait by running its event
// loop.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // A temporary folder of this run's own, inherited by the processes it starts: the file
    // coordination lock files live there, so test runs never wait on each other's locks (a test
    // process stopped in a debugger elsewhere on the machine would otherwise stall this one).
    QTemporaryDir runFolder;
    if (runFolder.isValid())
        qputenv("TMPDIR", QFile::encodeName(runFolder.path()));
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
