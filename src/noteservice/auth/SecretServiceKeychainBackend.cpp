/*
 * Runs QtKeychain jobs and Secret Service D-Bus calls on a private thread and makes each one look
 * synchronous to its caller. run posts a starter to an object that lives on that thread, then
 * blocks on a semaphore until the starter's finish callback hands back a KeychainResult. read,
 * write and remove start QtKeychain jobs there, while list searches the Secret Service directly
 * over the session bus. One instance is shared through shared(), and its thread lives until that
 * instance is destroyed.
 */
#include "noteservice/auth/SecretServiceKeychainBackend.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaObject>
#include <QSemaphore>

#include <qt6keychain/keychain.h>

#include <memory>

// These assertions tie the vault's status codes to QtKeychain's error numbers, so resultOf can
// copy a job's error straight into the status.
static_assert(KeychainStatus::notFound == QKeychain::EntryNotFound);
static_assert(KeychainStatus::couldNotDelete == QKeychain::CouldNotDeleteEntry);
static_assert(KeychainStatus::accessDeniedByUser == QKeychain::AccessDeniedByUser);
static_assert(KeychainStatus::accessDenied == QKeychain::AccessDenied);
static_assert(KeychainStatus::noBackendAvailable == QKeychain::NoBackendAvailable);
static_assert(KeychainStatus::notImplemented == QKeychain::NotImplemented);
static_assert(KeychainStatus::otherError == QKeychain::OtherError);

namespace {

using StringMap = QMap<QString, QString>;

KeychainResult resultOf(const QKeychain::Job *job)
{
    KeychainResult result;
    result.status = job->error();
    if (!result.ok())
        result.message = job->errorString();
    return result;
}

// Runs one QtKeychain job on the current (keychain) thread; `done` gets the finished job.
template<class JobType> void startJob(JobType *job, const QString &account, std::function<void(const JobType *)> done)
{
    // The job deletes itself after it finishes, so nothing here has to own it.
    job->setAutoDelete(true);
    job->setKey(account);
    // The job is the connection's context, so the callback is dropped along with the job and runs
    // on the job's thread.
    QObject::connect(job, &QKeychain::Job::finished, job,
        [done = std::move(done)](QKeychain::Job *finished) { done(static_cast<JobType *>(finished)); });
    job->start();
}

QDBusMessage secretServiceCall(const QString &path, const QString &interface, const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
}

// The items QtKeychain stored through libsecret, found with the Secret Service's own search:
// QtKeychain has no listing of its own. Its items carry the attributes "server" (the service)
// and "user" (the account).
KeychainResult listItems(const QString &service)
{
    // Registers QMap<QString, QString> so it can be marshalled as a D-Bus string dictionary, both
    // for the query and for the attribute reply.
    qDBusRegisterMetaType<StringMap>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    KeychainResult result;
    if (!bus.isConnected()) {
        result.status = KeychainStatus::noBackendAvailable;
        result.message = QStringLiteral("No D-Bus session bus");
        return result;
    }
    // The schema attribute limits the search to items QtKeychain wrote; a non-null service narrows
    // it further by the "server" attribute.
    StringMap query {{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
    if (!service.isNull())
        query.insert(QStringLiteral("server"), service);
    QDBusMessage search = secretServiceCall(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(query);
    const QDBusMessage found = bus.call(search);
    // SearchItems answers with two path lists, the unlocked items and the locked ones; any other
    // reply is reported as otherError with the bus's message.
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2) {
        result.status = KeychainStatus::otherError;
        result.message = found.errorMessage();
        return result;
    }
    QList<QDBusObjectPath> paths;
    // Both lists are merged, so locked items are listed too; only their attributes are read here,
    // not their secrets.
    for (const QVariant &group : found.arguments())
        paths += qdbus_cast<QList<QDBusObjectPath>>(group);

    result.status = KeychainStatus::success;
    for (const QDBusObjectPath &path : paths) {
        QDBusMessage get
            = secretServiceCall(path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Attributes");
        const QDBusMessage answer = bus.call(get);
        // Skipping the item keeps one that vanished from failing the whole listing.
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            continue; // deleted in between
        // Properties.Get returns the value wrapped in a variant, which is unwrapped before the map
        // is extracted.
        const QDBusVariant value = qdbus_cast<QDBusVariant>(answer.arguments().constFirst());
        const StringMap attributes = qdbus_cast<StringMap>(value.variant());
        const QString itemService = attributes.value(QStringLiteral("server"));
        const QString account = attributes.value(QStringLiteral("user"));
        // The same service and account can turn up in more than one item, so each pair is added
        // once; the service test repeats the search filter.
        if ((service.isNull() || itemService == service) && !result.items.contains({itemService, account}))
            result.items.append({itemService, account});
    }
    return result;
}

} // namespace

std::shared_ptr<SecretServiceKeychainBackend> SecretServiceKeychainBackend::shared()
{
    // Created once, on the first call and in a thread-safe way, and kept for the rest of the
    // program's life.
    static const std::shared_ptr<SecretServiceKeychainBackend> backend(new SecretServiceKeychainBackend);
    return backend;
}

SecretServiceKeychainBackend::SecretServiceKeychainBackend()
    : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("ivy-keychain"));
    // Jobs are started from lambdas queued to this object, so they run in m_thread's event loop;
    // the object is deleted on that thread once the loop finishes.
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SecretServiceKeychainBackend::~SecretServiceKeychainBackend()
{
    // Stopping the loop and waiting for it ends the thread before the QThread member is destroyed.
    m_thread.quit();
    m_thread.wait();
}

KeychainResult SecretServiceKeychainBackend::run(std::function<void(Finish)> start)
{
    // The caller blocks on the semaphore while the keychain thread must run the job, so a call
    // made from that thread would never return.
    Q_ASSERT_X(QThread::currentThread() != &m_thread, "SecretServiceKeychainBackend",
        "a keychain call from the keychain thread would wait on itself");
    struct Answer {
        QSemaphore done;
        KeychainResult result;
    };
    // Held in a shared pointer because the finish callback is copied into a job's lambda, which
    // can outlive this frame until the self-deleting job is destroyed.
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        m_context,
        [answer, start = std::move(start)] {
            start([answer](const KeychainResult &result) {
                // The result is stored before the release, and the semaphore makes it visible to
                // the caller once acquire returns.
                answer->result = result;
                answer->done.release();
            });
        },
        Qt::QueuedConnection);
    // The caller waits until finish is called; each starter in this file calls it once on every
    // path.
    answer->done.acquire();
    return answer->result;
}

KeychainResult SecretServiceKeychainBackend::read(const QString &service, const QString &account)
{
    return run([service, account](Finish finish) {
        startJob<QKeychain::ReadPasswordJob>(
            new QKeychain::ReadPasswordJob(service), account, [finish](const QKeychain::ReadPasswordJob *job) {
                KeychainResult result = resultOf(job);
                // The text is read only on success; on a failure the password stays empty.
                if (result.ok())
                    result.password = job->textData();
                finish(result);
            });
    });
}

KeychainResult SecretServiceKeychainBackend::write(
    const QString &service, const QString &account, const QString &password, const QString &accessibility)
{
    Q_UNUSED(accessibility) // the Secret Service has no accessibility classes
    return run([service, account, password](Finish finish) {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setTextData(password);
        startJob<QKeychain::WritePasswordJob>(
            job, account, [finish](const QKeychain::WritePasswordJob *finished) { finish(resultOf(finished)); });
    });
}

KeychainResult SecretServiceKeychainBackend::remove(const QString &service, const QString &account)
{
    // The Secret Service deletes nothing without complaint, so look first: deleting a missing
    // item reports notFound, as the vault promises.
    return run([service, account](Finish finish) {
        startJob<QKeychain::ReadPasswordJob>(new QKeychain::ReadPasswordJob(service), account,
            [service, account, finish](const QKeychain::ReadPasswordJob *found) {
                // Any read error, EntryNotFound included, is returned as it stands and no delete
                // is attempted.
                if (found->error() != QKeychain::NoError) {
                    finish(resultOf(found));
                    return;
                }
                // The delete is started from the read's callback on the same thread, so it always
                // follows a completed lookup.
                startJob<QKeychain::DeletePasswordJob>(new QKeychain::DeletePasswordJob(service), account,
                    [finish](const QKeychain::DeletePasswordJob *deleted) { finish(resultOf(deleted)); });
            });
    });
}

KeychainResult SecretServiceKeychainBackend::list(const QString &service)
{
    // listItems is synchronous, so finish is called as soon as it returns, still on the keychain
    // thread.
    return run([service](Finish finish) { finish(listItems(service)); });
}
