/*
 * Shows one record's outline. The rows model reports the controller's visible items as roles
 * (title, level, check state, group, expansion) and resets whole on every change. The view
 * controller joins the record's delegates while it holds the record and passes the record to the
 * rows model. It turns the record's notifications into documentChanged and eventRemoved, and it
 * drops the record once the collection no longer lists it.
 */
#include "ui/EventViewController.h"

#include "collection/EventsController.h"
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "store/Event.h"

// --- OutlineRowsModel ---

OutlineRowsModel::OutlineRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void OutlineRowsModel::setEvent(Event *event)
{
    // A reset, not row inserts or moves: the view asks for every row again.
    beginResetModel();
    m_event = event;
    endResetModel();
}

void OutlineRowsModel::reload()
{
    beginResetModel();
    endResetModel();
}

int OutlineRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: there are no rows under any index, and none without a record.
    if (parent.isValid() || !m_event)
        return 0;
    return m_event->outlineItemsController()->visibleItemsCount();
}

QVariant OutlineRowsModel::data(const QModelIndex &index, int role) const
{
    // checkIndex also rejects rows at or past rowCount, which is zero without a record, so m_event
    // is not null below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const OutlineItem *item = m_event->outlineItemsController()->visibleItemAtIndex(index.row());
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    // DisplayRole serves the title too, for views that read no role names.
    case TitleRole:
        return item->title();
    case LevelRole:
        return item->level();
    case CheckedRole:
        return int(item->checked()); // the stored number: 0 unchecked, 1 mixed, 2 checked
    case GroupRole:
        return item->isGroup();
    case ExpandedRole:
        return item->expanded();
    default:
        return {};
    }
}

QHash<int, QByteArray> OutlineRowsModel::roleNames() const
{
    return {{TitleRole, "title"}, {LevelRole, "level"}, {CheckedRole, "checked"}, {GroupRole, "group"}, {ExpandedRole, "expanded"}};
}

// --- EventViewController ---

EventViewController::EventViewController(QObject *parent)
    : QObject(parent)
{
}

EventViewController::~EventViewController()
{
    // Unregisters, so the record no longer calls into this destroyed controller.
    if (m_event)
        m_event->removeFromDelegates(this);
}

void EventViewController::setEvent(Event *event)
{
    // The same record again changes nothing, and it is not registered twice.
    if (event == m_event)
        return;
    // Leaves the old record's delegates before joining the new one.
    if (m_event)
        m_event->removeFromDelegates(this);
    m_event = event;
    if (m_event)
        m_event->addToDelegates(this);
    m_rows.setEvent(m_event);
    emit documentChanged();
}

QString EventViewController::title() const
{
    return m_event ? m_event->title() : QString();
}

bool EventViewController::showCheckboxes() const
{
    return m_event && m_event->showCheckboxes();
}

void EventViewController::eventListChanged(EventsController *collection)
{
    // Nothing changes while no record is held or the collection still lists it (index 0 or more).
    if (!m_event || collection->indexOfEvent(m_event) >= 0)
        return;
    // The record is already destroyed: only forget it.
    m_event = nullptr;
    m_rows.setEvent(nullptr);
    emit documentChanged();
    emit eventRemoved();
}

void EventViewController::eventChanged(Event *)
{
    // The whole record may have been replaced (a version read from another program or device):
    // its rows are asked for again.
    m_rows.reload();
    emit documentChanged();
}

void EventViewController::eventStateChanged(Event *)
{
    // Only the rows are refreshed. No documentChanged is sent, so title and showCheckboxes are not
    // read again.
    m_rows.reload();
}

void EventViewController::eventTitleChanged(Event *)
{
    // A title change leaves the rows as they are. Only the document's properties are signalled.
    emit documentChanged();
}
