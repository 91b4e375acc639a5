#include "IvyTool.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char **argv)
{
    // A write beyond the file-size limit then fails with "File too large" and is reported, instead
    // of the signal ending the process in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ivy"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    int status = 0;
    {
        IvyTool tool;
        status = tool.run(arguments);
    }
    return status;
}
