#pragma once

#include "model/OutlineTestSupport.h"
#include "store/Event.h"
#include "store/EventObserver.h"
#include "store/EventsArchDelegate.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <ostream>
#include <functional>
#include <memory>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"' << (text.isNull() ? " (null)" : "");
}

// Records every notification as one letter per call: T title, C content, S state.
struct RecordingObserver : EventObserver {
    QString calls;
    std::function<void(Event *)> onChanged; // runs inside eventChanged
    void eventChanged(Event *event) override
    {
        calls += u'C';
        if (onChanged)
            onChanged(event);
    }
    void eventStateChanged(Event *) override { calls += u'S'; }
    void eventTitleChanged(Event *) override { calls += u'T'; }
};

// The document collection's part as the archive sees it: owns the records it creates.
struct TestArchDelegate : EventsArchDelegate {
    std::vector<std::unique_ptr<Event>> events;
    QStringList conflicts;
    bool synced = true;
    std::function<void()> onNewEvent;
    Event *newEvent() override
    {
        if (onNewEvent)
            onNewEvent();
        events.push_back(std::make_unique<Event>());
        return events.back().get();
    }
    bool isFileSynced(const QString &) override { return synced; }
    void resolveConflictBetweenLoadedAndSandbox(const QString &path) override { conflicts << path; }
};

// Every header field and the outline in one line, to compare records as a whole.
inline QString describe(const Event &event)
{
    return QStringLiteral("title=%1|path=%2|details=%3|password=%4|version=%5|index=%6|checkboxes=%7|guid=%8|"
                          "sync=%9|updated=%10|loaded=%11|hide=%12|outline=%13")
        .arg(event.title(), event.filePath(), event.details(), event.password())
        .arg(event.versionNumber())
        .arg(double(event.index()), 0, 'g', 9)
        .arg(int(event.showCheckboxes()))
        .arg(event.evernoteGUID())
        .arg(int(event.syncWithEvernote()))
        .arg(event.updatedInEvernote())
        .arg(int(event.contentLoaded()))
        .arg(int(event.hideCheckedItems()))
        .arg(dump(*event.outlineItemsController()))
        + (event.noteDigest().isEmpty() ? QString() : QStringLiteral("|digest=") + event.noteDigest());
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A document file around the given children of the root.
inline QByteArray documentText(const QByteArray &children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Event>\n" + children + "</Event>\n";
}

// A small outline in its stored shape.
inline QByteArray outlineElement(const QByteArray &titles = "A")
{
    QByteArray items;
    for (const QByteArray &title : titles.split(','))
        items += "<ChildItem><Title>" + title + "</Title><Checked>0</Checked><Expanded>1</Expanded></ChildItem>";
    return "<Outline><HideCheckedItems>0</HideCheckedItems><MainItem><Title>(null)</Title><ChildItems>" + items
        + "</ChildItems></MainItem></Outline>\n";
}
