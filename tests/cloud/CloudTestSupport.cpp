/*
 * Shared helpers for the cloud tests: document files written directly or by rename, readers for
 * their details and version, and an event-loop wait. TestDelegate answers the engine with the
 * archive's real version calls and appends each call to lists guarded by one mutex. Tests read
 * those lists back as copies and reset them with clearRecords. World points Paths and
 * CloudContainer at one temporary directory while it lives and clears both overrides when
 * destroyed. settle drives an engine by calling synchronize and waiting on passCount.
 */
#include "CloudTestSupport.h"

#include "cloud/MainThreadCall.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "store/EventFile.h"
#include "store/EventsArch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace CloudTest {

QByteArray documentText(int32_t version, bool modified, const QString &details)
{
    // details goes in as raw UTF-8 with no entity encoding. detailsOf finds it again with a
    // regular expression, so plain text round-trips exactly.
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Event>\n";
    text += "\t<Details>" + details.toUtf8() + "</Details>\n";
    text += "\t<EvernoteGUID>(null)</EvernoteGUID>\n\t<Extra>(null)</Extra>\n";
    text += "\t<VersionNumber>" + QByteArray::number(version) + "</VersionNumber>\n";
    text += "\t<Index>0.000000</Index>\n\t<UpdatedInEvernote>0</UpdatedInEvernote>\n";
    text += QByteArray("\t<Modified>") + (modified ? "1" : "0") + "</Modified>\n";
    text += "\t<ShowCheckboxes>1</ShowCheckboxes>\n\t<SyncWithEvernote>0</SyncWithEvernote>\n";
    text += "\t<Outline>\n\t\t<HideCheckedItems>0</HideCheckedItems>\n\t</Outline>\n</Event>\n";
    return text;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are created first, so a test can write "/Sub/B.TNX" into a fresh
    // container. If the open fails, nothing is written and the caller is not told.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

void writeDocument(const QString &path, int32_t version, bool modified, const QString &details)
{
    writeBytes(path, documentText(version, modified, details));
}

void renameSave(const QString &path, const QByteArray &bytes)
{
    // For ".../Plan.tnx" the temporary file is ".../.save-Plan.tnx.part". It sits in the same
    // folder, so the rename stays on one file system and the document appears whole in one step.
    const QString temporary = QFileInfo(path).absolutePath() + u"/.save-"_qs + QFileInfo(path).fileName() + u".part"_qs;
    writeBytes(temporary, bytes);
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
}

QString detailsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The pattern has no dot-matches-newline option, so it matches within one line. A document
    // without a Details line gives a null result, as an unopenable file does.
    static const QRegularExpression pattern(u"<Details>(.*)</Details>"_qs);
    return pattern.match(QString::fromUtf8(file.readAll())).captured(1);
}

int32_t versionOf(const QString &path, bool *modified)
{
    return EventsArch::eventVersionNumber(path, modified);
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // The condition is checked before the deadline, so a zero timeout still checks once. Each wait
    // runs a nested event loop for 5 ms, so calls the engine posts to the main thread are
    // delivered while the test waits.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// --- TestDelegate ---

TestDelegate::TestDelegate(QString sandbox)
    : m_sandbox(std::move(sandbox))
{
}

int32_t TestDelegate::itemVersionNumber(const QString &path, bool *isModified)
{
    {
        QMutexLocker lock(&m_mutex);
        // Only the file name is recorded. The lock is released before the archive is read, so a
        // slow read does not block the record getters.
        m_versionReads.append(QFileInfo(path).fileName());
    }
    return EventsArch::eventVersionNumber(path, isModified);
}

bool TestDelegate::isItemReadable(const QString &path)
{
    const std::optional<QByteArray> bytes = EventFile::readFile(path);
    std::vector<Event::StoredField> fields;
    // Readable means the bytes could be read and a header parsed from them; the parsed fields are
    // discarded.
    return bytes && EventFile::readHeader(*bytes, fields);
}

bool TestDelegate::incrementVersionNumber(const QString &path, int32_t toVersion)
{
    return EventsArch::incrementVersionNumber(path, toVersion);
}

void TestDelegate::fileWillBeChanged(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_willChange.append(path);
}

bool TestDelegate::fileWillBeRemoved(const QString &path)
{
    {
        QMutexLocker lock(&m_mutex);
        m_removalsAsked.append(path);
    }
    // The request is recorded even when removal is refused, so tests can see every question that
    // was asked.
    if (!allowRemoval)
        return false;
    QFile::remove(path); // as the file manager does; the engine copes with a file already gone
    return true;
}

ConflictAnswer TestDelegate::resolveConflict(const ConflictRequest &request)
{
    const std::vector<ConflictVersion> &versions = request.versions;
    {
        QMutexLocker lock(&m_mutex);
        m_conflicts.push_back(versions);
    }
    if (onResolveConflict)
        return onResolveConflict(request);
    // With no custom answer and no versions, the default-constructed answer is returned.
    if (versions.empty())
        return {};
    // Merge example: if the versions' files hold version numbers 2 and 5, the merged file is
    // written as version 6 with details "merged". Its path is the sandbox's parent, then
    // "/merged/", then the first version's file name. The answer marks it resolved.
    int32_t highest = -1;
    for (const ConflictVersion &version : versions)
        highest = std::max(highest, EventsArch::eventVersionNumber(version.path));
    const QString merged = QFileInfo(m_sandbox).absolutePath() + u"/merged/"_qs + QFileInfo(versions.front().path).fileName();
    writeDocument(merged, highest + 1, false, u"merged"_qs);
    return {merged, true};
}

void TestDelegate::filesChanged(const QStringList &paths)
{
    // The hook runs outside the lock because QMutex is not recursive: a hook that calls
    // changedLists would otherwise deadlock.
    if (onFilesChanged)
        onFilesChanged(paths);
    QMutexLocker lock(&m_mutex);
    m_changedLists.push_back(paths);
}

void TestDelegate::fileAdded(const QString &path)
{
    // The off-main-thread flag is atomic, so it is set without the lock. Once set, it stays set;
    // clearRecords does not reset it.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_offMainThread = true;
    QMutexLocker lock(&m_mutex);
    m_added.append(path);
}

void TestDelegate::cloudHelperReady(int count)
{
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        m_offMainThread = true;
    QMutexLocker lock(&m_mutex);
    ++m_readyCalls;
    // Only the latest count is kept. It stays -1 until the first call.
    m_readyCount = count;
}

QStringList TestDelegate::removalsAsked() const
{
    QMutexLocker lock(&m_mutex);
    return m_removalsAsked;
}

QStringList TestDelegate::willChange() const
{
    QMutexLocker lock(&m_mutex);
    return m_willChange;
}

QStringList TestDelegate::added() const
{
    QMutexLocker lock(&m_mutex);
    return m_added;
}

std::vector<QStringList> TestDelegate::changedLists() const
{
    QMutexLocker lock(&m_mutex);
    return m_changedLists;
}

std::vector<std::vector<ConflictVersion>> TestDelegate::conflicts() const
{
    QMutexLocker lock(&m_mutex);
    return m_conflicts;
}

QStringList TestDelegate::versionReads() const
{
    QMutexLocker lock(&m_mutex);
    return m_versionReads;
}

void TestDelegate::clearRecords()
{
    QMutexLocker lock(&m_mutex);
    // The ready counters and the off-main-thread flag are kept, so a test can clear records
    // between phases and still check start-up.
    m_removalsAsked.clear();
    m_willChange.clear();
    m_added.clear();
    m_changedLists.clear();
    m_conflicts.clear();
    m_versionReads.clear();
}

int TestDelegate::readyCalls() const
{
    QMutexLocker lock(&m_mutex);
    return m_readyCalls;
}

int TestDelegate::readyCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_readyCount;
}

// --- World ---

World::World()
{
    // Every engine created under this World reads and writes inside the temporary directory. The
    // container folder exists before the override points to it.
    Paths::setDataDirectory(m_dir.path() + u"/data"_qs);
    QDir().mkpath(container());
    CloudContainer::setContainerOverride(container());
}

World::~World()
{
    // Clearing both overrides returns the process to its defaults, so the next test does not
    // inherit a deleted temporary folder.
    CloudContainer::setContainerOverride({});
    Paths::setDataDirectory({});
}

std::unique_ptr<World::Device> World::device(const QString &name, bool startNow, std::chrono::milliseconds period)
{
    auto device = std::make_unique<Device>();
    // Example: name "A" gives "<root>/A/Documents". Each device gets its own delegate rooted at
    // its sandbox.
    device->sandbox = m_dir.path() + u'/' + name + u"/Documents"_qs;
    QDir().mkpath(device->sandbox);
    device->delegate = std::make_unique<TestDelegate>(device->sandbox);
    if (startNow)
        start(*device, period);
    return device;
}

void World::start(Device &device, std::chrono::milliseconds period)
{
    iCloudHelper::Options options;
    options.listingPeriod = period;
    // The presenter settle delay is shortened to 10 ms so tests wait less after file events.
    options.presenterSettleDelay = 10ms;
    device.engine = std::make_unique<iCloudHelper>(device.delegate.get(), options);
}

bool settle(iCloudHelper &engine, std::chrono::milliseconds timeout)
{
    // Example: passCount is 7 on entry. A pass already running may end and make it 8 without
    // having seen the caller's changes. A second synchronize then waits for 9, a pass that surely
    // started later. Each of the two waits gets the full timeout.
    const quint64 before = engine.passCount();
    engine.synchronize();
    if (!waitUntil([&] { return engine.passCount() > before; }, timeout))
        return false;
    // That pass may have begun before the call; the next one certainly did not.
    const quint64 after = engine.passCount();
    engine.synchronize();
    return waitUntil([&] { return engine.passCount() > after; }, timeout);
}

} // namespace CloudTest
