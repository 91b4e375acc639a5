#pragma once

#include "cloud/SyncRequests.h"
#include "cloud/iCloudHelper.h"
#include "cloud/iCloudHelperDelegate.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace CloudTest {

// A document file as the archive writes it, with the given version marks and details.
QByteArray documentText(int32_t version, bool modified, const QString &details);
void writeDocument(const QString &path, int32_t version, bool modified, const QString &details = QStringLiteral("x"));
// Writes the document under a temporary name beside it and renames it into place, as file-sync
// services and editors save.
void renameSave(const QString &path, const QByteArray &bytes);
QString detailsOf(const QString &path); // null when the file is missing
int32_t versionOf(const QString &path, bool *modified = nullptr);
void writeBytes(const QString &path, const QByteArray &bytes);

// Runs the event loop until `condition` holds or the deadline passes.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 15s);

// The engine's delegate as the document file manager will answer, with the real archive's version
// operations, recording what it is asked. Thread-safe.
class TestDelegate final : public iCloudHelperDelegate
{
public:
    explicit TestDelegate(QString sandbox);

    QString documentsFolder() override { return m_sandbox; }
    QString documentExtension() override { return QStringLiteral("tnx"); }
    int32_t itemVersionNumber(const QString &path, bool *isModified) override;
    bool isItemReadable(const QString &path) override;
    bool incrementVersionNumber(const QString &path, int32_t toVersion) override;
    void fileWillBeChanged(const QString &path) override;
    bool fileWillBeRemoved(const QString &path) override;
    ConflictAnswer resolveConflict(const ConflictRequest &request) override;
    void filesChanged(const QStringList &paths) override;
    void fileAdded(const QString &path) override;
    void cloudHelperReady(int count) override;

    // --- behaviour ---
    std::atomic<bool> allowRemoval = true;
    // Default: a merged file holding the first version with the details "merged" and the highest
    // version + 1, answered resolved.
    std::function<ConflictAnswer(const ConflictRequest &)> onResolveConflict;
    // Runs on the sync thread at the end of every pass, before the paths are recorded.
    std::function<void(const QStringList &)> onFilesChanged;

    // --- records ---
    QStringList removalsAsked() const;
    QStringList willChange() const;
    QStringList added() const;
    std::vector<QStringList> changedLists() const;
    // The paths of each conflict's versions, in the order given.
    std::vector<std::vector<ConflictVersion>> conflicts() const;
    QStringList versionReads() const;
    void clearRecords();
    int readyCalls() const;
    int readyCount() const;
    bool calledOffMainThread() const { return m_offMainThread; }

private:
    QString m_sandbox;
    mutable QMutex m_mutex;
    QStringList m_removalsAsked;
    QStringList m_willChange;
    QStringList m_added;
    std::vector<QStringList> m_changedLists;
    std::vector<std::vector<ConflictVersion>> m_conflicts;
    QStringList m_versionReads;
    int m_readyCalls = 0;
    int m_readyCount = -1;
    std::atomic<bool> m_offMainThread = false;
};

// One temporary world: a cloud container (the CloudContainer override) and the data folder
// (Paths), with devices (sandbox + delegate + engine) that share the container.
class World
{
public:
    World();
    ~World();
    QString root() const { return m_dir.path(); }
    QString container() const { return m_dir.path() + u"/container"_qs; }
    QString cloud() const { return container() + u"/Documents"_qs; }

    struct Device {
        QString sandbox;
        std::unique_ptr<TestDelegate> delegate;
        std::unique_ptr<iCloudHelper> engine;
        QString local(const QString &name) const { return sandbox + u'/' + name; }
    };
    // A sandbox folder "<root>/<name>/Documents"; the engine starts when `start` is true.
    std::unique_ptr<Device> device(const QString &name, bool start = true,
                                   std::chrono::milliseconds period = 60ms);
    static void start(Device &device, std::chrono::milliseconds period = 60ms);
    QString cloudPath(const QString &name) const { return cloud() + u'/' + name; }

private:
    QTemporaryDir m_dir;
};

// Makes a full pass due and waits until a pass that began after this call has finished.
bool settle(iCloudHelper &engine, std::chrono::milliseconds timeout = 15s);

} // namespace CloudTest
