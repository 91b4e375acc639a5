#include "IvyTool.h"
#include "core/IvyCore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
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
