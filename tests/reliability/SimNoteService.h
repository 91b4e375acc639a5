#pragma once

#include "noteservice/api/NoteServiceSession.h"
#include "platform/SerialWorkQueue.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class NoteStubProcess;

// The note service of the simulation: the stand-in service (one process, started on first use and
// given a fresh account for every run) and a session signed in to it that every device shares, as
// one user's devices share one account. Main thread only.
class SimNoteService : public NoteServiceSession, public NoteServiceAccess
{
public:
    // Starts (or resets) the stand-in; null when it cannot run, with the reason in `error`.
    static std::unique_ptr<SimNoteService> start(QString *error);
    ~SimNoteService() override;

    struct Note {
        QString guid;
        QString title;
        QString content;
        bool active = false;
    };
    std::vector<Note> notes() const;
    // A service-side edit: `text` becomes a new last item of the active note titled `title`.
    // False when there is no such note or its content has no list to add to.
    bool addItemToNote(const QString &title, const QString &text);
    // The item texts of a note's content (every list item's own text), in order.
    static QStringList itemTexts(const QString &content);

    // NoteServiceSession
    bool isAuthenticated() const override { return true; }
    void authenticate(Completion completion) override;
    void logout() override {}
    std::unique_ptr<NoteStore> noteStore() override;

    // NoteServiceAccess
    QString authenticationToken() const override { return m_token; }
    QString noteStoreUrl() const override { return m_noteStoreUrl; }
    QString caFile() const override { return m_caFile; }
    SerialWorkQueue *queue() const override { return &m_queue; }

private:
    SimNoteService() = default;

    QString m_token;
    QString m_noteStoreUrl;
    QString m_caFile;
    mutable SerialWorkQueue m_queue{QStringLiteral("simulation note service")};
};
