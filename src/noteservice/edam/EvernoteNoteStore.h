#pragma once

#include "noteservice/api/NoteStore.h"
#include "noteservice/edam/ENAPI.h"

class NoteServiceAccess;

// The note store operations over the session's note service: each runs one EDAM call on the
// session's work queue with a client of its own, reading the authentication token and the note
// store URL from the session at that moment (a sign-out takes effect on the next call), and
// answers on the main thread. The token is never logged nor put into an error.
//
// The session makes one for each request (its noteStore()): `std::make_unique<EvernoteNoteStore>(this)`.
// The object keeps nothing between calls and may be destroyed right after a call is made.
//
// Thread: main thread.
class EvernoteNoteStore : public ENAPI, public NoteStore
{
public:
    using Failure = NoteStore::Failure; // the same type as ENAPI::Failure

    explicit EvernoteNoteStore(NoteServiceAccess *session);

    void listNotebooks(std::function<void(const std::vector<edam::Notebook> &)> success, Failure failure) override;
    void createNotebook(const edam::Notebook &notebook, std::function<void(const edam::Notebook &)> success,
                        Failure failure) override;
    void getNote(const QString &guid, bool withContent, bool withResourcesData, bool withResourcesRecognition,
                 bool withResourcesAlternateData, std::function<void(const std::optional<edam::Note> &)> success,
                 Failure failure) override;
    void createNote(const edam::Note &note, std::function<void(const std::optional<edam::Note> &)> success,
                    Failure failure) override;
    void updateNote(const edam::Note &note, std::function<void(const std::optional<edam::Note> &)> success,
                    Failure failure) override;
    void deleteNote(const QString &guid, std::function<void(int32_t)> success, Failure failure) override;
};
