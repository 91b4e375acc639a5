#pragma once

#include "platform/FilePresenterRegistry.h"

#include <QMutex>
#include <QString>

#include <functional>

// What a presenter tells the sync engine.
class FilePresenterDelegate
{
public:
    virtual ~FilePresenterDelegate() = default;
    virtual void fpItemWillDeleted(const QString &url) = 0;
    virtual void fpItemDidChange(const QString &url) = 0;
};

// Watches one cloud document (through the FilePresenterRegistry) and forwards what it hears to
// the engine, which only queues the document for the next pass.
//
// Threads: the callbacks arrive on the registry's thread (the sync thread); the presented path
// may be read from any thread.
class FilePresenter final : public PresentedItem
{
public:
    explicit FilePresenter(const QString &url);

    QString presentedItemURL() const;
    FilePresenterDelegate *delegate() const;
    void setDelegate(FilePresenterDelegate *delegate);

    // The presenter keeps no unsaved state: the completion runs at once, without error.
    void savePresentedItemChanges(const std::function<void(bool error)> &completion);

    // --- PresentedItem ---
    QString presentedItemPath() const override { return presentedItemURL(); }
    void presentedItemDidChange() override;
    void accommodatePresentedItemDeletion() override;
    void presentedItemDidMoveTo(const QString &path) override;
    void presentedItemDidGainVersion() override;
    void presentedItemDidLoseVersion() override;

    // The path as a file's own name where the system reaches it through "/private" (a path whose
    // second component is not "private" but which also exists with "/private" in front answers
    // that form); every other path unchanged. Null for null.
    static QString resolveAlias(const QString &url);

private:
    void tellChanged();

    mutable QMutex m_mutex;
    QString m_url;
    FilePresenterDelegate *m_delegate = nullptr;
};
