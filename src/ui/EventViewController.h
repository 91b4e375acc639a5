#pragma once

#include "store/EventObserver.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class Event;
class EventsController;

// The visible rows of the open document's outline for QML, asked of the items controller on
// demand (never a copy of the outline): rowCount is its visible item count.
class OutlineRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor screen")
public:
    enum Role { TitleRole = Qt::UserRole + 1, LevelRole, CheckedRole, GroupRole, ExpandedRole };
    Q_ENUM(Role)

    explicit OutlineRowsModel(QObject *parent = nullptr);
    void setEvent(Event *event);
    void reload();
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    Event *m_event = nullptr;
};

// The outline editor screen. For now it shows the open document's outline as it stands (titles,
// levels, check marks); editing comes with the editor itself. Observes its document so the rows
// follow changes that arrive from synchronisation.
//
// Thread: main thread only.
class EventViewController : public QObject, public EventObserver
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString title READ title NOTIFY documentChanged)
    Q_PROPERTY(bool hasEvent READ hasEvent NOTIFY documentChanged)
    Q_PROPERTY(bool showCheckboxes READ showCheckboxes NOTIFY documentChanged)
    Q_PROPERTY(OutlineRowsModel *rows READ rows CONSTANT)
public:
    explicit EventViewController(QObject *parent = nullptr);
    ~EventViewController() override;

    Event *event() const { return m_event; }
    // Observes the document (nothing: the screen is empty).
    void setEvent(Event *event);
    QString title() const;
    bool hasEvent() const { return m_event != nullptr; }
    bool showCheckboxes() const;
    OutlineRowsModel *rows() { return &m_rows; }

    // The collection's list changed: a document that left it (deleted here or elsewhere) is no
    // longer shown, and the shell goes back to the list.
    void eventListChanged(EventsController *collection);

    // --- EventObserver ---
    void eventChanged(Event *event) override;
    void eventStateChanged(Event *event) override;
    void eventTitleChanged(Event *event) override;

signals:
    void documentChanged();
    // The open document is gone from the collection.
    void eventRemoved();

private:
    Event *m_event = nullptr;
    OutlineRowsModel m_rows;
};
