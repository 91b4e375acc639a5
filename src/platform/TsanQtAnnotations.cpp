// ThreadSanitizer builds only (IVY_SANITIZE_THREAD): tells the sanitizer about the
// synchronisation that Qt does inside its library, which is not built with the sanitizer, for
// the two kinds our threads rely on:
// - QRecursiveMutex. Qt's QMutex announces every lock and unlock from its inline header code, but
//   QRecursiveMutex locks and unlocks inside the library. The synchroniser guards its shared
//   lists with recursive mutexes, so without this every access to them from two threads would be
//   reported as a race.
// - Calls handed to another thread (QMetaObject::invokeMethod with a queued or blocking queued
//   connection). The event queue that carries them is locked inside the library, so the thread
//   that runs a call would not be seen to come after the thread that made it, nor a blocking
//   caller after the call it waited for, nor the call object's deletion (its reference count is
//   dropped inside the library) after its run.
// - The end of a thread: QThread::wait returns on a flag set inside the library, so whatever the
//   thread did would not be seen to come before what its waiter does next.
// - QSemaphore: its count is kept inside the library.
// Memory that Qt's own code allocates, copies and frees is left to the runtime option
// ignore_noninstrumented_modules=1 (see tsan.supp).
// These definitions take the place of Qt's for the calls our code makes (a definition linked into
// the program wins over the shared library's), announce what Qt does to the sanitizer and call
// Qt's own implementation. Calls Qt makes internally are not affected.
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

template<typename Function>
Function qtFunction(const char *symbol)
{
    void *found = ::dlvsym(RTLD_NEXT, symbol, "Qt_6");
    if (!found)
        found = ::dlsym(RTLD_NEXT, symbol);
    if (!found) {
        std::fprintf(stderr, "TsanQtAnnotations: %s not found in the Qt library\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

using TryLock = bool (*)(QRecursiveMutex *, int);
using Unlock = void (*)(QRecursiveMutex *);
using InvokeMethodImpl = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
using ThreadStart = void (*)(QThread *, QThread::Priority);
using ThreadWait = bool (*)(QThread *, QDeadlineTimer);
using SemaphoreCount = void (*)(QSemaphore *, int);
using SemaphoreTry = bool (*)(QSemaphore *, int);
using SemaphoreTryFor = bool (*)(QSemaphore *, int, int);

// Stands in for the call object handed to invokeMethod: runs and deletes it with the sanitizer
// told about the order. The object's own address orders the run and the deletion after the
// posting; `token` (which outlives the object) orders a blocking caller after the run.
class AnnotatedSlot final : public QtPrivate::QSlotObjectBase
{
public:
    AnnotatedSlot(QtPrivate::QSlotObjectBase *inner, std::shared_ptr<char> token)
        : QSlotObjectBase(&impl)
        , m_inner(inner)
        , m_token(std::move(token))
    {
    }

private:
    static void impl(int which, QSlotObjectBase *base, QObject *receiver, void **args, bool *ret)
    {
        auto *self = static_cast<AnnotatedSlot *>(base);
        __tsan_acquire(self); // after everything the caller did before posting, and after the run
        switch (which) {
        case Call:
            self->m_inner->call(receiver, args);
            __tsan_release(self->m_token.get());
            __tsan_release(self);
            break;
        case Compare:
            *ret = self->m_inner->compare(args);
            break;
        case Destroy:
            self->m_inner->destroyIfLastRef();
            delete self;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *m_inner; // owned: its one reference
    std::shared_ptr<char> m_token;
};

} // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    static const InvokeMethodImpl qtInvoke =
        qtFunction<InvokeMethodImpl>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    auto token = std::make_shared<char>(0);
    auto *annotated = new AnnotatedSlot(slot, token);
    __tsan_release(annotated);
    const bool invoked = qtInvoke(object, annotated, type, ret);
    if (type == Qt::BlockingQueuedConnection)
        __tsan_acquire(token.get()); // the call has run: the caller sees what it did
    return invoked;
}

bool QRecursiveMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const TryLock qtTryLock = qtFunction<TryLock>("_ZN15QRecursiveMutex7tryLockEi");
    // A negative timeout waits for the lock; anything else may fail.
    const unsigned tryFlags = timeout < 0 ? 0 : __tsan_mutex_try_lock;
    __tsan_mutex_pre_lock(this, __tsan_mutex_write_reentrant | tryFlags);
    const bool locked = qtTryLock(this, timeout);
    __tsan_mutex_post_lock(this, __tsan_mutex_write_reentrant | tryFlags | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

void QRecursiveMutex::unlock() noexcept
{
    static const Unlock qtUnlock = qtFunction<Unlock>("_ZN15QRecursiveMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    qtUnlock(this);
    __tsan_mutex_post_unlock(this, 0);
}

void QThread::start(Priority priority)
{
    static const ThreadStart qtStart = qtFunction<ThreadStart>("_ZN7QThread5startENS_8PriorityE");
    // "finished" is emitted in the ending thread after its run() and before waiters are let go.
    QObject::connect(this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    qtStart(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const ThreadWait qtWait = qtFunction<ThreadWait>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = qtWait(this, deadline);
    if (ended)
        __tsan_acquire(this); // after everything the thread did
    return ended;
}

void QSemaphore::acquire(int n)
{
    static const SemaphoreCount qtAcquire = qtFunction<SemaphoreCount>("_ZN10QSemaphore7acquireEi");
    qtAcquire(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const SemaphoreTry qtTryAcquire = qtFunction<SemaphoreTry>("_ZN10QSemaphore10tryAcquireEi");
    const bool acquired = qtTryAcquire(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const SemaphoreTryFor qtTryAcquire = qtFunction<SemaphoreTryFor>("_ZN10QSemaphore10tryAcquireEii");
    const bool acquired = qtTryAcquire(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

void QSemaphore::release(int n)
{
    static const SemaphoreCount qtRelease = qtFunction<SemaphoreCount>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    qtRelease(this, n);
}
