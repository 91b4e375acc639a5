#pragma once

class EvernoteSession;

namespace ivy {

// The program's version (the project's, from the build), which `ivy --version` prints.
const char *versionString();

// The note service as both programs use it: the shared session configured from the settings,
// declaring its sign-in callback scheme as the program's own (the tool and the application each
// register it), with note stores that speak the service's wire protocol. Answers the session.
EvernoteSession *setUpNoteService();

} // namespace ivy
