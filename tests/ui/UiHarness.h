#pragma once

#include "ui/RosterAppDelegate.h"

#include <QAccessible>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>

// Texts in test failures as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

class QGuiApplication;
class QPointingDevice;

// The application object of the screen tests and the screenshot program: drawn offscreen by the
// software renderer, in the plain control style, with the note service's keychain in memory, and
// with this run's file coordination locks in a folder of its own (see QtTestMain.cpp).
class OffscreenApplication
{
public:
    OffscreenApplication(int &argc, char **argv);
    ~OffscreenApplication();

private:
    QTemporaryDir m_runFolder; // made before the application reads TMPDIR
    std::unique_ptr<QGuiApplication> m_application;
};

// The real application window on a data folder of its own, offscreen, driven as a person would:
// mouse clicks, touches and keys delivered to the window, controls found by their accessible
// names. Used by the screen tests and by the screenshot program.
class UiHarness
{
public:
    struct Document {
        QString title;
        QStringList items; // top-level items of its outline
    };

    // A fresh data folder (or `dataFolder` when given).
    explicit UiHarness(const QString &dataFolder = QString());
    ~UiHarness();

    // Writes the documents into the data folder, the first one at the top of the list.
    void seed(const std::vector<Document> &documents);
    // Makes the application and its window and waits until the documents are read.
    void start(RosterAppDelegate::Options options = {});
    void stop();

    QString dataFolder() const { return m_dataFolder; }
    RosterAppDelegate *app() const { return m_app.get(); }
    EventsViewController *list() const { return m_app->eventsViewController(); }
    QQuickWindow *window() const { return m_window; }
    QObject *root() const;

    // The titles as the list shows them (the list model).
    QStringList titles() const;
    // The first visible item named so (its Accessible.name), in tree order; with a role, only
    // items of that role.
    QQuickItem *find(const QString &name, QAccessible::Role role = QAccessible::NoRole) const;
    QQuickItem *findByObjectName(const QString &name) const;
    // The item that has the keyboard.
    QQuickItem *focusItem() const { return m_window->activeFocusItem(); }

    // Input.
    void settle(QQuickItem *item);
    void ensureVisible(QQuickItem *item);
    void click(QQuickItem *item);
    void click(const QPointF &scenePoint);
    void drag(QQuickItem *item, QPointF by);
    void touchSwipe(QQuickItem *item, QPointF by);
    void tap(QQuickItem *item);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString &text);

    // Runs the event loop until `condition` holds; false after the timeout.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);
    // Runs the event loop for the time.
    static void wait(int ms);
    // Every queued save written.
    bool waitForSaves();
    QImage grab();

private:
    QString m_dataFolder;
    std::unique_ptr<QTemporaryDir> m_ownFolder;
    std::unique_ptr<RosterAppDelegate> m_app;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QPointingDevice *m_touch = nullptr;
};
