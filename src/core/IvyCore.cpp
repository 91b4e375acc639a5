/*
 * Answers the build's version and sets up the shared note-service session. The session is
 * configured from the settings, declares its own callback scheme, and gets a factory that makes
 * one wire-protocol note store per access.
 */
#include "core/IvyCore.h"

#include "noteservice/auth/EvernoteSession.h"
#include "noteservice/edam/EvernoteNoteStore.h"

namespace ivy {

const char *versionString()
{
    return IVY_VERSION;
}

EvernoteSession *setUpNoteService()
{
    EvernoteSession::configureSharedSessionFromUserDefaults();
    EvernoteSession *session = EvernoteSession::sharedSession();
    EvernoteSession::setDeclaredURLSchemes({session->callbackScheme()});
    EvernoteSession::setNoteStoreFactory(
        [](NoteServiceAccess *access) -> std::unique_ptr<NoteStore> { return std::make_unique<EvernoteNoteStore>(access); });
    return session;
}

} // namespace ivy
