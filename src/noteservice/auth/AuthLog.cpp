/*
 * Defines the sign-in logging category that the header declares.
 */
#include "noteservice/auth/AuthLog.h"

Q_LOGGING_CATEGORY(lcNoteServiceAuth, "ivy.noteservice.auth")
