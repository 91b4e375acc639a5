#pragma once

#include <QCoreApplication>
#include <QThread>

// Whether the caller runs on the main thread: the application object's thread, or any thread
// while there is no application object (a tool or test before it made one).
inline bool isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}
