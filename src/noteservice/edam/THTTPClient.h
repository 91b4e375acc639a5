#pragma once

#include "noteservice/edam/MemoryTransport.h"

#include <QString>
#include <QUrl>

// The HTTP client transport of the note store client: everything written is buffered, and
// `flush` sends it as the body of one HTTPS POST to the note store URL, waiting for the answer;
// a 200 response's body then becomes the input the reply is read from.
//
// TLS certificate checks are always on. The extra CA certificates of `caFile` (PEM; a stand-in
// service's own CA) are trusted in addition to the system's; an SSL error is never ignored. Only
// https URLs are used: the body carries the account's authentication token.
//
// Failures are transport errors: "Could not make HTTP request" (no response: refused URL,
// connection, TLS or time-out failure), "Bad response from HTTP server: <status>" (any status but
// 200), and, while reading the reply, "Not enough bytes remain in buffer".
//
// Thread: the session's work queue. `flush` waits for the response in a nested event loop, so
// the calling thread must be a Qt thread (any QThread; the queue's worker is one) and must not be
// the thread that serves the other end.
class THTTPClient : public MemoryTransport
{
public:
    THTTPClient(const QUrl &url, const QString &caFile);

    const QUrl &url() const { return m_url; }

    void flush() override;

private:
    QUrl m_url;
    QString m_caFile;
};
