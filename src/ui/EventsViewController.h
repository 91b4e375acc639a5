#pragma once

#include "collection/AlertPresenter.h"
#include "collection/EventsController.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class Event;
class EventViewController;
class EventsViewController;
// Records cross signals only as addresses within the main thread.
Q_DECLARE_OPAQUE_POINTER(Event *)

// The rows of the documents list for QML: a thin adapter over the list screen's rows (the
// collection's order, or the search result in search mode). A reload is a model reset; the view
// re-creates only the rows on screen.
class EventsListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the documents list screen")
public:
    enum Role { TitleRole = Qt::UserRole + 1, LinkedRole };
    Q_ENUM(Role)

    explicit EventsListModel(EventsViewController *screen);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void beginReload() { beginResetModel(); }
    void endReload() { endResetModel(); }
    void rowChanged(int row);

private:
    EventsViewController *m_screen;
};

// One alert shown to the user: the texts of the platform's alert with one button.
struct PendingAlert {
    QString title;
    QString message;
    QString button;
};

// The documents list screen: every document in the collection's order, creating, renaming in
// place, deleting, reordering, searching by title and opening a document in the editor. Owns the
// document collection and is its delegate and its alert presenter.
//
// QML draws the list from `events` and forwards taps and keys here; every rule of the screen
// (when a title may be taken, when rows may move, the search debounce, which row is selected)
// lives in this class.
//
// Selection follows the document, not the row number: a reload (a rename moves nothing, a new
// document moves the rest down) keeps the selected document selected.
//
// Thread: main thread only.
class EventsViewController : public QObject, public EventsControllerDelegate, public AlertPresenter
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(EventsListModel *events READ events CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool editMode READ editMode WRITE setEditMode NOTIFY editModeChanged)
    Q_PROPERTY(bool searchMode READ searchMode NOTIFY searchModeChanged)
    Q_PROPERTY(QString searchBarText READ searchBarText NOTIFY searchBarTextChanged)
    Q_PROPERTY(int selectedRow READ selectedRow WRITE setSelectedRow NOTIFY selectedRowChanged)
    Q_PROPERTY(int editingRow READ editingRow NOTIFY editingRowChanged)
    Q_PROPERTY(bool overlayVisible READ overlayVisible NOTIFY overlayChanged)
    Q_PROPERTY(QString overlayText READ overlayText NOTIFY overlayChanged)
    Q_PROPERTY(bool alertVisible READ alertVisible NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(QString alertButton READ alertButton NOTIFY alertChanged)
    Q_PROPERTY(QString deleteQuestion READ deleteQuestion NOTIFY deleteQuestionChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    // The outcome of ending a rename (textFieldShouldEndEditing).
    enum RenameOutcome {
        Renamed, // the title was taken
        Unchanged, // the text was the title already
        RefusedEmpty, // "Enter the name of the event": the field keeps its text and the keyboard
        RefusedDuplicate, // the name is taken: the field shows the old title again and keeps the keyboard
    };
    Q_ENUM(RenameOutcome)

    struct Options {
        EventsController::Options collection;
        // Delays of the screen (tests shorten none of them: they wait for them).
        int loadDelayMs = 100; // the list is drawn before the documents are read
        int searchDelayMs = 1300;
        int overlayDrawMs = 10; // time for the overlay to be drawn before a synchronous load
    };
    explicit EventsViewController(QObject *parent = nullptr);
    EventsViewController(Options options, QObject *parent = nullptr);
    ~EventsViewController() override;

    EventsController *eventsController() const { return m_eventsController.get(); }
    EventViewController *eventViewController() const { return m_eventViewController; }
    void setEventViewController(EventViewController *editor) { m_eventViewController = editor; }
    EventsListModel *events() { return &m_model; }

    QString title() const;
    bool editMode() const { return m_editMode; }
    void setEditMode(bool editMode);
    bool searchMode() const { return m_searchMode; }
    QString searchBarText() const { return m_searchBarText; }
    int selectedRow() const;
    void setSelectedRow(int row);
    int editingRow() const;
    bool overlayVisible() const { return m_overlayVisible; }
    QString overlayText() const { return m_overlayText; }
    bool alertVisible() const { return !m_alerts.empty(); }
    QString alertTitle() const { return m_alerts.empty() ? QString() : m_alerts.front().title; }
    QString alertMessage() const { return m_alerts.empty() ? QString() : m_alerts.front().message; }
    QString alertButton() const { return m_alerts.empty() ? QString() : m_alerts.front().button; }
    QString deleteQuestion() const;
    bool loaded() const { return m_loaded; }

    // --- rows ---
    int rowCount() const;
    // Nothing for a row outside the list.
    Event *eventAtIndex(int row) const;
    int rowOfEvent(const Event *event) const;

    // --- actions (buttons, keys, taps) ---
    // Schedules loadEvents (see Options::loadDelayMs); called once when the screen is shown.
    Q_INVOKABLE void viewDidLoad();
    void loadEvents();
    Q_INVOKABLE void addEvent() { newEvent(); }
    Event *newEvent();
    Q_INVOKABLE void edit() { setEditMode(!m_editMode); }
    // A tap on a row (or Return on the selected one): opens its document.
    Q_INVOKABLE void selectRow(int row);
    // Opens the document from outside the list (an imported file): back to the list first.
    void openEvent(Event *event);
    Q_INVOKABLE void deleteEventAtIndex(int row);
    // Delete key: asks first (deleteQuestion); confirmDelete deletes the document asked about.
    Q_INVOKABLE void askToDeleteSelected();
    Q_INVOKABLE void confirmDelete(bool yes);
    // Rows move only outside search mode; false when refused.
    Q_INVOKABLE bool moveEvent(int from, int to);
    Q_INVOKABLE bool canMoveRows() const { return !m_searchMode; }

    // --- renaming in place ---
    // F2, or a new document: the row's title takes the keyboard.
    Q_INVOKABLE void beginRename(int row);
    // In editing mode every title is editable; a tap into one starts editing it.
    Q_INVOKABLE void titleEditingBegan(int row);
    Q_INVOKABLE RenameOutcome endRename(int row, const QString &text);
    Q_INVOKABLE bool isTitleEditable(int row) const;

    // --- search ---
    Q_INVOKABLE void searchTextEdited(const QString &text);
    // Escape in the search field: empties it and shows every document at once.
    Q_INVOKABLE void clearSearch();

    Q_INVOKABLE void dismissAlert();

    // --- EventsControllerDelegate ---
    void eventListChanged() override;
    void cloudReady(int count) override;
    void eventSaveFailed(const QString &title, const QString &reason) override;

    // --- AlertPresenter ---
    void showAlert(const QString &title, const QString &message, const QString &button) override;

    // The request to the maker's Lite edition for its documents, made at most once per
    // installation ("EventsLoadedFromLite"). This platform has no handler for its address, so the
    // request is never opened; the flag is set all the same.
    bool requestEventsFromLiteVersion();
    // How the platform opens an address for the Lite edition; by default it cannot.
    void setOpenURLFunction(std::function<bool(const QString &url)> open) { m_openURL = std::move(open); }

    static constexpr const char *liteRequestURL = "vezirizuzavozavuve:///post?GetEvents";
    static constexpr const char *loadedFromLiteKey = "EventsLoadedFromLite";

signals:
    void editModeChanged();
    void searchModeChanged();
    void searchBarTextChanged();
    void selectedRowChanged();
    void editingRowChanged();
    void overlayChanged();
    void alertChanged();
    void deleteQuestionChanged();
    void loadedChanged();
    void countChanged();
    // The editor is to be shown with the document (the shell pushes it).
    void editorRequested(Event *event, bool animated);
    // Back to the list without animation (before opening a document from outside).
    void listRequested();
    // The row is to be scrolled to the middle and its title to take the keyboard.
    void titleFocusRequested(int row);

private:
    void showOverlay(const QString &text);
    void hideOverlay();
    void reloadRows();
    void searchTextChanged();
    void openLoaded(Event *event, bool animated);
    void setEditingEvent(Event *event);

    Options m_options;
    std::unique_ptr<EventsController> m_eventsController;
    EventsListModel m_model;
    EventViewController *m_eventViewController = nullptr;
    std::vector<Event *> m_foundEvents; // the rows in search mode
    bool m_editMode = false;
    bool m_searchMode = false;
    bool m_loaded = false;
    bool m_loadScheduled = false;
    int m_earlyCloudCount = -1; // the cloud's document count when it came before the read
    QString m_searchBarText;
    int m_serchTextChangedCount = 0;
    Event *m_selected = nullptr; // checked against the collection on every reload
    Event *m_editing = nullptr; // the document whose title has the keyboard outside editing mode
    Event *m_deleteAsked = nullptr;
    bool m_overlayVisible = false;
    QString m_overlayText;
    std::deque<PendingAlert> m_alerts;
    bool m_renameAlertUp = false; // a refused title's alert: the field keeps the keyboard
    std::function<bool(const QString &url)> m_openURL;
};
