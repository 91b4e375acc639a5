#pragma once

#include "collection/EventsController.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

using namespace std::chrono_literals;

class Event;

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace CollectionTest {

// Runs the event loop until `condition` holds or the deadline passes.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 15s);

// Items of a document's outline as "title,title{child}" in pre-order, for one-line assertions.
QString dump(Event *event);
void addItem(Event *event, const QString &path, const QString &title);
void setItemTitle(Event *event, const QString &path, const QString &title);

} // namespace CollectionTest

// One device (<tmp>/A) with a cloud container (<tmp>/C) and a collection over it, with a fast
// engine and save timer.
class CollectionFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // The collection saves modified documents on a timer; tests that write files under a record
    // themselves keep the default long interval, so no timed save races with them.
    void startCollection(int saveIntervalMs = 60000);
    QString documentPath(const QString &title) const;
    QString cloudPath(const QString &title) const;
    // Saves and waits until the save queue is written.
    void saveAndWait(Event *event);
    // Writes a document file holding `event`'s content with the given version marks.
    static void writeVersion(const QString &path, Event *event, int version);

    QTemporaryDir m_dir;
    std::unique_ptr<EventsController> m_controller;
};
