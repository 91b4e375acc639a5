#pragma once

#include "noteservice/api/ENError.h"
#include "noteservice/api/NoteStore.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SerialWorkQueue;

// What the note store client needs from the signed-in session: read on the session's work queue
// each time a call is built, so a sign-out takes effect on the next call.
class NoteServiceAccess
{
public:
    virtual ~NoteServiceAccess() = default;
    // Read from the keychain on every call; empty when signed out. Never logged.
    virtual QString authenticationToken() const = 0;
    virtual QString noteStoreUrl() const = 0;
    // Extra trusted CA certificates (PEM file) for a stand-in service; empty for none.
    virtual QString caFile() const = 0;
    virtual SerialWorkQueue *queue() const = 0;
};

// What the note synchroniser needs from the session. Main thread only.
class NoteServiceSession
{
public:
    using Completion = std::function<void(const std::optional<ENError> &error)>;

    virtual ~NoteServiceSession() = default;
    virtual bool isAuthenticated() const = 0;
    // Signs in (browser hand-off) unless already signed in; the completion runs on the main thread.
    virtual void authenticate(Completion completion) = 0;
    virtual void logout() = 0;
    // A fresh note store client for one request.
    virtual std::unique_ptr<NoteStore> noteStore() = 0;
};
