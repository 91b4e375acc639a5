// A second process for the tests: another device sharing the cloud container, an external program
// saving a file, or a peer contending for file coordination.
//
//   cloud_peer sync DATA CONTAINER            run an engine on DATA/Documents until a full pass
//                                             has run after start-up, then stop
//   cloud_peer save FILE VERSION DETAILS      save a document by rename, as sync services do
//   cloud_peer increment FILE COUNT           COUNT coordinated read-modify-write increments
//   cloud_peer hold FILE MILLISECONDS         hold a coordinated write; prints "held" once it has it
#include "CloudTestSupport.h"

#include "platform/CloudContainer.h"
#include "platform/FileCoordinator.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

using namespace CloudTest;

namespace {

int sync(const QString &data, const QString &container)
{
    Paths::setDataDirectory(data);
    CloudContainer::setContainerOverride(container);
    TestDelegate delegate(data + u"/Documents"_qs);
    iCloudHelper::Options options;
    options.listingPeriod = 50ms;
    iCloudHelper engine(&delegate, options);
    const bool ok = settle(engine, 20s);
    engine.terminateSync();
    std::printf("%s\n", ok ? "synced" : "timeout");
    return ok ? 0 : 1;
}

int increment(const QString &file, int count)
{
    for (int i = 0; i < count; ++i) {
        const bool ran = FileCoordinator::coordinate({{file, FileCoordinator::Access::Write}}, [&] {
            QFile in(file);
            int value = 0;
            if (in.open(QIODevice::ReadOnly))
                value = in.readAll().trimmed().toInt();
            in.close();
            // Written in place, in two steps, so an interleaved reader or writer would see or lose
            // a value.
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            out.flush();
            QThread::usleep(200);
            out.write(QByteArray::number(value + 1));
        });
        if (!ran)
            return 1;
    }
    return 0;
}

int hold(const QString &file, int milliseconds)
{
    const bool ran = FileCoordinator::coordinate({{file, FileCoordinator::Access::Write}}, [&] {
        std::printf("held\n");
        std::fflush(stdout);
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    });
    return ran ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments[1] == u"sync")
        return sync(arguments[2], arguments[3]);
    if (arguments.size() == 5 && arguments[1] == u"save") {
        renameSave(arguments[2], documentText(arguments[3].toInt(), false, arguments[4]));
        return 0;
    }
    if (arguments.size() == 4 && arguments[1] == u"increment")
        return increment(arguments[2], arguments[3].toInt());
    if (arguments.size() == 4 && arguments[1] == u"hold")
        return hold(arguments[2], arguments[3].toInt());
    std::fprintf(stderr, "usage: cloud_peer sync|save|increment|hold ...\n");
    return 2;
}
