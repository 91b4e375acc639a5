/*
 * Implements each note store operation as one block that, on the session's work queue, reads the
 * session's authentication token, makes a fresh EDAM client with noteStore() and makes the
 * matching call. invokeAsyncIdBlock or invokeAsyncInt32Block then carries the result, or the
 * exception turned into an ENError, to the callback on the main thread. Each method copies its
 * ENAPI base into a local and captures that copy, so the block holds only the session pointer and
 * the call's own arguments.
 */
#include "noteservice/edam/EvernoteNoteStore.h"

#include "noteservice/api/NoteServiceSession.h"
#include "noteservice/edam/EDAMNoteStoreClient.h"

EvernoteNoteStore::EvernoteNoteStore(NoteServiceAccess *session) : ENAPI(session) {}

// Every block captures a copy of the ENAPI part (the session pointer), never `this`.

void EvernoteNoteStore::listNotebooks(std::function<void(const std::vector<edam::Notebook> &)> success,
                                      Failure failure)
{
    // Copies only the ENAPI base; since the block owns this copy, the EvernoteNoteStore may be
    // destroyed before the block runs without the block touching freed memory.
    const ENAPI api = *this;
    invokeAsyncIdBlock<std::vector<edam::Notebook>>(
        [api] { return api.noteStore()->listNotebooks(api.session()->authenticationToken()); }, std::move(success),
        std::move(failure));
}

void EvernoteNoteStore::createNotebook(const edam::Notebook &notebook,
                                       std::function<void(const edam::Notebook &)> success, Failure failure)
{
    const ENAPI api = *this;
    // The notebook is captured by value, so the caller's object may change or go away once this
    // returns.
    invokeAsyncIdBlock<edam::Notebook>(
        [api, notebook] { return api.noteStore()->createNotebook(api.session()->authenticationToken(), notebook); },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::getNote(const QString &guid, bool withContent, bool withResourcesData,
                                bool withResourcesRecognition, bool withResourcesAlternateData,
                                std::function<void(const std::optional<edam::Note> &)> success, Failure failure)
{
    const ENAPI api = *this;
    invokeAsyncIdBlock<std::optional<edam::Note>>(
        [=]() -> std::optional<edam::Note> {
            return api.noteStore()->getNote(api.session()->authenticationToken(), guid, withContent,
                                            withResourcesData, withResourcesRecognition, withResourcesAlternateData);
        },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::createNote(const edam::Note &note,
                                   std::function<void(const std::optional<edam::Note> &)> success, Failure failure)
{
    const ENAPI api = *this;
    // The note is copied into the block, so a large note with resource data is held until the call
    // has run.
    invokeAsyncIdBlock<std::optional<edam::Note>>(
        [api, note]() -> std::optional<edam::Note> {
            return api.noteStore()->createNote(api.session()->authenticationToken(), note);
        },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::updateNote(const edam::Note &note,
                                   std::function<void(const std::optional<edam::Note> &)> success, Failure failure)
{
    const ENAPI api = *this;
    invokeAsyncIdBlock<std::optional<edam::Note>>(
        [api, note]() -> std::optional<edam::Note> {
            return api.noteStore()->updateNote(api.session()->authenticationToken(), note);
        },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::deleteNote(const QString &guid, std::function<void(int32_t)> success, Failure failure)
{
    const ENAPI api = *this;
    // The int32 that deleteNote answers reaches success unchanged; an exception goes to failure
    // instead.
    invokeAsyncInt32Block([api, guid] { return api.noteStore()->deleteNote(api.session()->authenticationToken(), guid); },
                          std::move(success), std::move(failure));
}
