/*
 * Implements the documents list screen and the QML list model that draws it. EventsListModel
 * answers every row query by calling back into the screen, which takes rows either from the
 * collection controller's visible events or, in search mode, from a snapshot of found events taken
 * on each reload. Selection, title editing and the pending delete question are held as Event
 * pointers rather than row numbers, and reloadRows forgets any that the collection no longer holds
 * before re-emitting the row signals. Loading runs on two chained single-shot timers so the list
 * and then the loading overlay can be drawn first, and a cloud count that arrives before the read
 * is held until loaded is set. Alerts queue up and are shown one at a time.
 */
#include "ui/EventsViewController.h"

#include "ui/EventViewController.h"

#include "cloud/iCloudHelper.h"
#include "collection/DocFileManager.h"
#include "platform/UserDefaults.h"
#include "store/Event.h"

#include <QTimer>

// --- EventsListModel ---

EventsListModel::EventsListModel(EventsViewController *screen)
    : QAbstractListModel(screen)
    , m_screen(screen)
{
}

// A flat list has no children: any valid parent yields zero rows, and the top level asks the
// screen.
int EventsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_screen->rowCount();
}

QVariant EventsListModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects indexes from another model or with a row at or past rowCount, so a row
    // left over from before a reset yields an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Event *event = m_screen->eventAtIndex(index.row());
    if (!event)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return event->title();
    case LinkedRole:
        // Linked only when syncing is switched on and a GUID has been assigned; a document marked
        // for syncing with an empty GUID shows as unlinked.
        return event->syncWithEvernote() && !event->evernoteGUID().isEmpty();
    default:
        return {};
    }
}

QHash<int, QByteArray> EventsListModel::roleNames() const
{
    // Only these roles reach QML by name; DisplayRole, though answered in data, has no name here,
    // so delegates read "title".
    return {{TitleRole, "title"}, {LinkedRole, "linked"}};
}

void EventsListModel::rowChanged(int row)
{
    // An out-of-range row, such as the -1 that rowOfEvent gives for a document hidden by the
    // search, is ignored.
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row), index(row));
}

// --- EventsViewController ---

EventsViewController::EventsViewController(QObject *parent)
    : EventsViewController(Options{}, parent)
{
}

// m_openURL starts as a function that returns false, so requestEventsFromLiteVersion opens nothing
// until setOpenURLFunction replaces it.
EventsViewController::EventsViewController(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_eventsController(std::make_unique<EventsController>(options.collection))
    , m_model(this)
    , m_openURL([](const QString &) { return false; })
{
    m_eventsController->setDelegate(this);
    m_eventsController->docFileManager()->setAlertPresenter(this);
    m_overlayText = tr("Loading");
}

EventsViewController::~EventsViewController()
{
    // The unique_ptr destroys the controller only after this body, so clearing both back-pointers
    // first stops callbacks into a screen that is being destroyed.
    m_eventsController->setDelegate(nullptr);
    m_eventsController->docFileManager()->setAlertPresenter(nullptr);
}

QString EventsViewController::title() const
{
    return tr("Outlines");
}

// --- rows ---

int EventsViewController::rowCount() const
{
    // In search mode the count is the size of the snapshot from the last reload, not the
    // controller's live result.
    return m_searchMode ? int(m_foundEvents.size()) : m_eventsController->visibleEventsCount();
}

Event *EventsViewController::eventAtIndex(int row) const
{
    if (row < 0)
        return nullptr;
    // Search rows come from the snapshot; row equal to or past its size gives null.
    if (m_searchMode)
        return row < int(m_foundEvents.size()) ? m_foundEvents[size_t(row)] : nullptr;
    return m_eventsController->eventAtIndex(row);
}

int EventsViewController::rowOfEvent(const Event *event) const
{
    if (!event)
        return -1;
    if (m_searchMode) {
        // A linear scan of the snapshot; a document outside the search result gives -1.
        const auto found = std::find(m_foundEvents.begin(), m_foundEvents.end(), event);
        return found == m_foundEvents.end() ? -1 : int(found - m_foundEvents.begin());
    }
    return m_eventsController->indexOfEvent(event);
}

int EventsViewController::selectedRow() const
{
    // -1 when nothing is selected or the selected document is not among the current rows.
    return rowOfEvent(m_selected);
}

void EventsViewController::setSelectedRow(int row)
{
    Event *event = eventAtIndex(row);
    // A row outside the list cannot clear the selection, and re-selecting the same document emits
    // nothing.
    if (!event || event == m_selected)
        return;
    m_selected = event;
    emit selectedRowChanged();
    emit deleteQuestionChanged();
}

int EventsViewController::editingRow() const
{
    return rowOfEvent(m_editing);
}

void EventsViewController::setEditingEvent(Event *event)
{
    if (event == m_editing)
        return;
    m_editing = event;
    emit editingRowChanged();
}

void EventsViewController::reloadRows()
{
    // Taken before the reset so countChanged fires only when the number differs: five documents
    // filtered down to two emits it, a rename does not.
    const int before = rowCount();
    // The snapshot is swapped between begin and end of the reset, so views never see a count that
    // disagrees with the data.
    m_model.beginReload();
    if (m_searchMode)
        m_foundEvents = m_eventsController->foundEvents();
    else
        m_foundEvents.clear();
    // Records a synchronisation removed are gone: forget them (only their addresses are compared).
    auto stillThere = [this](Event *&event) {
        // The pointer is only compared, never dereferenced, so a freed record is safely forgotten
        // by address.
        if (event && m_eventsController->indexOfEvent(event) < 0)
            event = nullptr;
    };
    stillThere(m_selected);
    stillThere(m_editing);
    stillThere(m_deleteAsked);
    m_model.endReload();
    if (rowCount() != before)
        emit countChanged();
    // Emitted unconditionally because row numbers can shift while the pointers stay the same.
    emit selectedRowChanged();
    emit editingRowChanged();
    emit deleteQuestionChanged();
}

// --- loading ---

void EventsViewController::viewDidLoad()
{
    // m_loadScheduled is never reset, so repeated calls are no-ops and the load runs once per
    // screen.
    if (m_loadScheduled)
        return;
    m_loadScheduled = true;
    // With the defaults the list is drawn, 100 ms later the overlay is shown, and 10 ms after that
    // the synchronous read starts.
    QTimer::singleShot(m_options.loadDelayMs, this, [this] {
        showOverlay(tr("Loading"));
        // The overlay is drawn before the synchronous read starts.
        QTimer::singleShot(m_options.overlayDrawMs, this, [this] { loadEvents(); });
    });
}

void EventsViewController::loadEvents()
{
    // Shown again here because loadEvents can be called directly, not only through viewDidLoad.
    showOverlay(tr("Loading"));
    // Files that cannot be read are left out of the list; nothing else to tell.
    [[maybe_unused]] const bool allRead = m_eventsController->loadEvents();
    // From now on what other programs do in the documents folder (ivy in a terminal, a second
    // window) reaches the list and the open document.
    m_eventsController->docFileManager()->watchDocumentsFolder();
    hideOverlay();
    // Set before the cloud check below, so any later cloudReady acts on its count at once.
    m_loaded = true;
    emit loadedChanged();
    reloadRows();
    // The first row is selected only when nothing was selected already.
    if (m_selected == nullptr && rowCount() > 0)
        setSelectedRow(0);
    // requestEventsFromLiteVersion runs first on every load and sets its flag. With no request
    // opened, an empty collection and no cloud, a document is created now; otherwise a zero count
    // that the cloud reported early is replayed through cloudReady(0), and -1 or a positive count
    // waits.
    if (!requestEventsFromLiteVersion() && m_eventsController->totalEventCount() == 0 && !iCloudHelper::cloudAvailable())
        newEvent();
    else if (m_earlyCloudCount == 0)
        cloudReady(0);
}

bool EventsViewController::requestEventsFromLiteVersion()
{
    // Once the flag is stored it answers false without asking again.
    if (UserDefaults::boolValue(QString::fromLatin1(loadedFromLiteKey)))
        return false;
    bool opened = false;
    // The address is opened only for an empty collection, but the flag is stored either way.
    if (m_eventsController->totalEventCount() == 0)
        opened = m_openURL(QString::fromLatin1(liteRequestURL));
    UserDefaults::setValue(QString::fromLatin1(loadedFromLiteKey), true);
    return opened;
}

void EventsViewController::cloudReady(int count)
{
    // The engine's first listing may come before the documents are read: an empty collection
    // then only means "not read yet", and the answer waits for the read.
    if (!m_loaded) {
        // Held for loadEvents, which replays it only when it is zero.
        m_earlyCloudCount = count;
        return;
    }
    // -1 means no held count.
    m_earlyCloudCount = -1;
    // A new document is made only when both the local read and the cloud listing are empty; a
    // cloud listing with documents leaves the list empty while they arrive.
    if (m_eventsController->totalEventCount() == 0 && count == 0)
        newEvent();
}

// --- overlay and alerts ---

void EventsViewController::showOverlay(const QString &text)
{
    // The text outlives hideOverlay; endRename relies on this to restore the previous text.
    m_overlayText = text;
    m_overlayVisible = true;
    emit overlayChanged();
}

void EventsViewController::hideOverlay()
{
    m_overlayVisible = false;
    emit overlayChanged();
}

void EventsViewController::showAlert(const QString &title, const QString &message, const QString &button)
{
    // An empty button text becomes "Ok".
    m_alerts.push_back({title, message, button.isEmpty() ? tr("Ok") : button});
    // Signals only when the queue was empty; later alerts wait behind the one on screen, which is
    // always the front.
    if (m_alerts.size() == 1)
        emit alertChanged();
}

void EventsViewController::dismissAlert()
{
    if (m_alerts.empty())
        return;
    // Dismissing shows the next queued alert; the rename flag is cleared only once the queue is
    // empty.
    m_alerts.pop_front();
    if (m_alerts.empty())
        m_renameAlertUp = false;
    emit alertChanged();
}

void EventsViewController::eventSaveFailed(const QString &title, const QString &reason)
{
    showAlert(QString(),
              tr("\"%1\" could not be saved: %2. Your changes are kept, and saving is tried again.").arg(title, reason),
              tr("Ok"));
}

// --- creating, opening, deleting, moving ---

Event *EventsViewController::newEvent()
{
    // Null when the controller could not make a document; nothing changes.
    Event *event = m_eventsController->newEvent();
    if (!event)
        return nullptr;
    // The new document must be visible to take its name: a filter that hides it goes.
    if (rowOfEvent(event) < 0 && m_searchMode)
        clearSearch();
    const int row = rowOfEvent(event);
    if (row < 0)
        return event;
    // Selection is set directly so the focus request below carries the row found after any search
    // reset.
    m_selected = event;
    emit selectedRowChanged();
    setEditingEvent(event);
    emit titleFocusRequested(row);
    return event;
}

void EventsViewController::selectRow(int row)
{
    Event *event = eventAtIndex(row);
    if (!event)
        return;
    setSelectedRow(row);
    // Unloaded content: the overlay gets overlayDrawMs to appear, then the captured document is
    // checked against the collection because a deletion or synchronisation may have removed it
    // meanwhile.
    if (!event->contentLoaded()) {
        showOverlay(tr("Loading"));
        QTimer::singleShot(m_options.overlayDrawMs, this, [this, event] {
            if (m_eventsController->indexOfEvent(event) < 0) { // gone meanwhile
                hideOverlay();
                return;
            }
            // The read result is ignored; the editor opens even if reading failed.
            [[maybe_unused]] const bool read = m_eventsController->loadEventContent(event);
            hideOverlay();
            openLoaded(event, true);
        });
        return;
    }
    openLoaded(event, true);
}

void EventsViewController::openLoaded(Event *event, bool animated)
{
    emit editorRequested(event, animated);
}

void EventsViewController::openEvent(Event *event)
{
    if (!event)
        return;
    // The shell returns to the list first, and the editor is then pushed without animation.
    emit listRequested();
    if (m_searchMode && rowOfEvent(event) < 0)
        clearSearch();
    m_selected = event;
    emit selectedRowChanged();
    if (!event->contentLoaded()) {
        showOverlay(tr("Loading"));
        // Loaded synchronously here, with no delay for the overlay to draw.
        [[maybe_unused]] const bool read = m_eventsController->loadEventContent(event);
        hideOverlay();
    }
    openLoaded(event, false);
}

void EventsViewController::deleteEventAtIndex(int row)
{
    Event *event = eventAtIndex(row);
    if (!event)
        return;
    // Found before removal: deleting row 2 of 4 selects old row 3, which becomes row 2; deleting
    // row 3 of 4 selects row 2; deleting the only row leaves nothing selected.
    if (event == m_selected) // the selection moves to the row that takes its place
        m_selected = eventAtIndex(row + 1) ? eventAtIndex(row + 1) : eventAtIndex(row - 1);
    if (event == m_editing)
        setEditingEvent(nullptr);
    if (event == m_deleteAsked)
        m_deleteAsked = nullptr;
    // Removal comes last, after every member pointer to the document is cleared; the rows are not
    // reloaded here.
    m_eventsController->removeEvent(event);
}

QString EventsViewController::deleteQuestion() const
{
    if (!m_deleteAsked)
        return QString();
    // Built from the title on every read, so a rename while asked shows the new name.
    return tr("Delete \"%1\"? It is deleted on your other devices as well.").arg(m_deleteAsked->title());
}

void EventsViewController::askToDeleteSelected()
{
    // No question while nothing is selected or a title has the keyboard.
    if (!m_selected || m_editing)
        return;
    m_deleteAsked = m_selected;
    emit deleteQuestionChanged();
}

void EventsViewController::confirmDelete(bool yes)
{
    // Cleared and signalled before deleting so the question closes on "no" too; if the document is
    // no longer a row, rowOfEvent gives -1 and nothing is deleted.
    Event *event = m_deleteAsked;
    m_deleteAsked = nullptr;
    emit deleteQuestionChanged();
    if (yes && event)
        deleteEventAtIndex(rowOfEvent(event));
}

bool EventsViewController::moveEvent(int from, int to)
{
    // Refused in search mode, for the same index, or when either index is outside the list; rows
    // are not reloaded here.
    if (m_searchMode || from == to || !eventAtIndex(from) || !eventAtIndex(to))
        return false;
    m_eventsController->moveEventAtIndex(from, to);
    return true;
}

void EventsViewController::setEditMode(bool editMode)
{
    if (editMode == m_editMode)
        return;
    m_editMode = editMode;
    emit editModeChanged();
    // The reset makes delegates re-read isTitleEditable for every row.
    reloadRows();
}

// --- renaming ---

bool EventsViewController::isTitleEditable(int row) const
{
    Event *event = eventAtIndex(row);
    // Every row in edit mode; otherwise only the one being renamed.
    return event && (m_editMode || event == m_editing);
}

void EventsViewController::beginRename(int row)
{
    Event *event = eventAtIndex(row);
    if (!event)
        return;
    m_selected = event;
    emit selectedRowChanged();
    setEditingEvent(event);
    emit titleFocusRequested(row);
}

void EventsViewController::titleEditingBegan(int row)
{
    // Outside edit mode a tap into a title does not start editing.
    if (Event *event = eventAtIndex(row); event && m_editMode)
        setEditingEvent(event);
}

EventsViewController::RenameOutcome EventsViewController::endRename(int row, const QString &text)
{
    // The row has gone: editing ends as Unchanged.
    Event *event = eventAtIndex(row);
    if (!event) {
        setEditingEvent(nullptr);
        return Unchanged;
    }
    // While an alert is up the field keeps the keyboard; losing it to the alert asks nothing new.
    if (m_renameAlertUp && event == m_editing)
        return text.isEmpty() ? RefusedEmpty : RefusedDuplicate;
    // The same text ends editing with nothing saved.
    if (text == event->title()) {
        setEditingEvent(nullptr);
        return Unchanged;
    }
    if (text.isEmpty()) {
        m_renameAlertUp = true;
        showAlert(QString(), tr("Enter the name of the event"), tr("Ok"));
        return RefusedEmpty;
    }
    // Any existing document with this title refuses the name; the document's own title was already
    // handled above.
    if (m_eventsController->eventByTitle(text)) {
        m_renameAlertUp = true;
        showAlert(QString(),
                  tr("An event with the name \"%1\" already exists. Please select another name.").arg(text),
                  tr("Ok"));
        return RefusedDuplicate;
    }
    // "Saving" is shown around the synchronous setTitle and the previous overlay text put back
    // afterwards; the second overlayChanged publishes the restored text.
    const QString previousText = m_overlayText;
    showOverlay(tr("Saving"));
    setEditingEvent(nullptr);
    event->setTitle(text); // the collection moves the file; a refused move puts the title back
    hideOverlay();
    m_overlayText = previousText;
    emit overlayChanged();
    // Only this row is redrawn; a row hidden by the search gives -1 and is ignored.
    m_model.rowChanged(rowOfEvent(event));
    return Renamed;
}

// --- search ---

void EventsViewController::searchTextEdited(const QString &text)
{
    if (text != m_searchBarText) {
        m_searchBarText = text;
        emit searchBarTextChanged();
    }
    // Each edit adds one to the counter and schedules a decrement; only the timer that brings it
    // to zero applies. Keystrokes at 0, 0.5 and 1 s fire at 1.3, 1.8 and 2.3 s, leaving 2, 1 and
    // 0: the search runs once, 1.3 s after the last key.
    ++m_serchTextChangedCount;
    QTimer::singleShot(m_options.searchDelayMs, this, [this] { searchTextChanged(); });
}

void EventsViewController::searchTextChanged()
{
    --m_serchTextChangedCount;
    if (m_serchTextChangedCount >= 1)
        return; // a later change is pending: only the last one applies
    // Empty text leaves search mode.
    const bool searchMode = !m_searchBarText.isEmpty();
    m_eventsController->setSearchText(m_searchBarText);
    if (searchMode != m_searchMode) {
        m_searchMode = searchMode;
        emit searchModeChanged();
    }
    eventListChanged();
}

void EventsViewController::clearSearch()
{
    // Worked out before clearing; the text signal is emitted even when nothing changed so the QML
    // field empties.
    const bool changed = !m_searchBarText.isEmpty() || m_searchMode;
    m_searchBarText.clear();
    emit searchBarTextChanged();
    if (!changed)
        return;
    m_eventsController->setSearchText(QString());
    if (m_searchMode) {
        m_searchMode = false;
        emit searchModeChanged();
    }
    eventListChanged();
}

void EventsViewController::eventListChanged()
{
    reloadRows();
    // The editor is told only when one has been set.
    if (m_eventViewController)
        m_eventViewController->eventListChanged(m_eventsController.get());
}
