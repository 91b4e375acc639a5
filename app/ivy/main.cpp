#include "IvyTool.h"
#include "core/IvyCore.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    // A write beyond the file-size limit then fails with "File too large" and is reported, instead
    // of the signal ending the process in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ivy"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ivy::versionString()));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments == QStringList{QStringLiteral("--version")}) {
        std::printf("ivy %s\n", ivy::versionString());
        return 0;
    }
    int status = 0;
    {
        IvyTool tool;
        status = tool.run(arguments);
    }
    return status;
}
