#pragma once

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

// The one blocking hop from a worker thread (the sync thread) to the main thread: runs `call` on
// the main thread and returns when it has run.
//
// Never call it on the main thread (it would wait for itself); there it asserts, and in a release
// build it runs the call directly. Whoever waits on the main thread for a thread that may be in
// here must wait by running an event loop (see iCloudHelper::terminateSync), never in a plain wait.
template<typename Call>
void performOnMainThreadAndWait(Call &&call)
{
    if (isMainThread()) {
        Q_ASSERT_X(QCoreApplication::instance() == nullptr, "performOnMainThreadAndWait", "called on the main thread");
        std::forward<Call>(call)();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Call>(call), Qt::BlockingQueuedConnection);
}
