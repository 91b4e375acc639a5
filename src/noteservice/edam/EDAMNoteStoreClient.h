#pragma once

#include "noteservice/api/EDAMModel.h"

#include <QString>

#include <thrift/protocol/TProtocol.h>

#include <cstdint>
#include <memory>
#include <vector>

// The six note store calls over one binary protocol, used for both directions: each call writes
// its message, flushes the transport (for the HTTP transport: one POST) and reads the reply.
//
// A call goes out as a message in the old, unversioned form ("name", type 1, sequence id 0)
// followed by "<call>_args" with the arguments; an empty text argument is left out, booleans are
// always written. A reply is read in either message form; a versioned header other than version 1
// fails with the protocol error "Bad version in readMessageBegin". A reply of type exception
// raises the TApplicationException it holds. Otherwise the result's field 0 is the answer and
// fields 1 to 3 the service's exceptions (evernote::edam::EDAMUserException,
// EDAMSystemException and, for the note calls, EDAMNotFoundException), which are thrown; a result
// with none of them raises TApplicationException MISSING_RESULT "<call> failed: unknown result".
// Every other failure is a Thrift transport or protocol exception.
//
// The send_/recv_ halves are public for tests. Thread: the thread that made it.
class EDAMNoteStoreClient
{
public:
    explicit EDAMNoteStoreClient(std::shared_ptr<apache::thrift::protocol::TProtocol> protocol);

    std::vector<edam::Notebook> listNotebooks(const QString &authenticationToken);
    edam::Notebook createNotebook(const QString &authenticationToken, const edam::Notebook &notebook);
    edam::Note getNote(const QString &authenticationToken, const QString &guid, bool withContent,
                       bool withResourcesData, bool withResourcesRecognition, bool withResourcesAlternateData);
    edam::Note createNote(const QString &authenticationToken, const edam::Note &note);
    edam::Note updateNote(const QString &authenticationToken, const edam::Note &note);
    int32_t deleteNote(const QString &authenticationToken, const QString &guid);

    void send_listNotebooks(const QString &authenticationToken);
    std::vector<edam::Notebook> recv_listNotebooks();
    void send_createNotebook(const QString &authenticationToken, const edam::Notebook &notebook);
    edam::Notebook recv_createNotebook();
    void send_getNote(const QString &authenticationToken, const QString &guid, bool withContent,
                      bool withResourcesData, bool withResourcesRecognition, bool withResourcesAlternateData);
    edam::Note recv_getNote();
    void send_createNote(const QString &authenticationToken, const edam::Note &note);
    edam::Note recv_createNote();
    void send_updateNote(const QString &authenticationToken, const edam::Note &note);
    edam::Note recv_updateNote();
    void send_deleteNote(const QString &authenticationToken, const QString &guid);
    int32_t recv_deleteNote();

private:
    std::shared_ptr<apache::thrift::protocol::TProtocol> m_protocol;
};
