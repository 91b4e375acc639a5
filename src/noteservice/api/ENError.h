#pragma once

#include <QString>
#include <QVariantMap>

// An error of the note service or of signing in, as callbacks receive it. Every error of the
// session and of the client shares one domain, so callers tell kinds apart by `code` alone:
// EDAM error codes as the service publishes them (2 bad data format, 9 expired token, ...),
// -3000 for a transport, protocol or HTTP failure, 1 for anything else (a note not found),
// 4 for an access-token answer without its four values.
//
// `message` is for logs and the command-line tool; it never holds a token or a secret.
struct ENError
{
    static constexpr const char *errorDomain = "ENErrorDomain";

    QString domain = QString::fromLatin1(errorDomain);
    int code = 0;
    QString message;
    QVariantMap userInfo; // e.g. "parameter" for a user exception naming the offending field

    static ENError make(int code, const QString &message, const QVariantMap &userInfo = {})
    {
        ENError error;
        error.code = code;
        error.message = message;
        error.userInfo = userInfo;
        return error;
    }
};
