#pragma once

// Runs the command-line tool (IVY_BINARY, defined by the test program's build) as a user would:
// one process, its exit status and its output.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

struct IvyRun {
    int status = -1; // -1: crashed or never finished
    QString out;
    QString err;
};

// `what` names the run in the failure reported when it does not finish within two minutes.
inline IvyRun runIvy(const QStringList &arguments, const QString &what)
{
    QProcess process;
    process.start(QStringLiteral(IVY_BINARY), arguments);
    IvyRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "ivy did not finish: " << what.toStdString();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
