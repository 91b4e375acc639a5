#pragma once

#include <QLoggingCategory>

// The sign-in's log lines ("ivy.noteservice.auth"). They never carry a token or a secret.
Q_DECLARE_LOGGING_CATEGORY(lcNoteServiceAuth)
