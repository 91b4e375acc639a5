#pragma once

#include "noteservice/api/EDAMModel.h"
#include "noteservice/api/ENError.h"

#include <functional>
#include <optional>
#include <vector>

// The note store calls the note synchroniser makes. Every operation returns at once; the network
// work runs on the session's serial work queue, one call at a time in order of request, and exactly
// one of the two callbacks later runs on the main thread (an empty callback is skipped).
// One object per request: it keeps nothing between calls.
class NoteStore
{
public:
    using Failure = std::function<void(const ENError &error)>;

    virtual ~NoteStore() = default;

    virtual void listNotebooks(std::function<void(const std::vector<edam::Notebook> &)> success, Failure failure) = 0;
    virtual void createNotebook(const edam::Notebook &notebook, std::function<void(const edam::Notebook &)> success,
                                Failure failure) = 0;
    // The success callback gets no note when the service answered without one.
    virtual void getNote(const QString &guid, bool withContent, bool withResourcesData, bool withResourcesRecognition,
                         bool withResourcesAlternateData,
                         std::function<void(const std::optional<edam::Note> &)> success, Failure failure) = 0;
    virtual void createNote(const edam::Note &note, std::function<void(const std::optional<edam::Note> &)> success,
                            Failure failure) = 0;
    virtual void updateNote(const edam::Note &note, std::function<void(const std::optional<edam::Note> &)> success,
                            Failure failure) = 0;
    // Success gets the service's update sequence number.
    virtual void deleteNote(const QString &guid, std::function<void(int32_t)> success, Failure failure) = 0;
};
