/*
 * Runs note store calls off the main thread and turns whatever they throw into ENError values.
 * Each call gets a fresh EDAMNoteStoreClient over an HTTP transport to the session's note store
 * URL. invokeAsync runs a block on the session's serial work queue. It then posts either the
 * block's result closure or the converted failure to the main thread. The typed helpers adapt
 * their callbacks to that single path.
 */
#include "noteservice/edam/ENAPI.h"

#include "noteservice/api/NoteServiceSession.h"
#include "noteservice/edam/EDAMNoteStoreClient.h"
#include "noteservice/edam/EDAM_types.h"
#include "noteservice/edam/THTTPClient.h"
#include "platform/SerialWorkQueue.h"

#include <QUrl>

#include <thrift/Thrift.h>
#include <thrift/protocol/TBinaryProtocol.h>

using apache::thrift::TException;
using apache::thrift::protocol::TBinaryProtocol;

namespace {

// The code of every transport, protocol and HTTP failure.
constexpr int transportErrorCode = -3000;
// The code of any other failure, a note that was not found among them.
constexpr int unknownErrorCode = 1;

QString text(const std::string &bytes)
{
    return QString::fromStdString(bytes);
}

} // namespace

ENAPI::ENAPI(NoteServiceAccess *session) : m_session(session)
{
    Q_ASSERT_X(session, "ENAPI", "a note service client needs a session");
}

std::unique_ptr<EDAMNoteStoreClient> ENAPI::noteStore() const
{
    // A new transport, protocol and client are built for each call, so no protocol state carries
    // from one call to the next.
    auto transport = std::make_shared<THTTPClient>(QUrl(m_session->noteStoreUrl()), m_session->caFile());
    // The arguments set no string or container size limit. Reads are non-strict and accept both
    // message forms. Writes are non-strict and send the unversioned header.
    auto protocol = std::make_shared<TBinaryProtocol>(transport, 0, 0, false, false);
    return std::make_unique<EDAMNoteStoreClient>(protocol);
}

std::optional<ENError> ENAPI::errorFromNSException(const std::exception_ptr &exception)
{
    if (!exception)
        return std::nullopt;
    // The EDAM exceptions derive from TException, so they must be caught first or they would be
    // reported with transportErrorCode.
    try {
        std::rethrow_exception(exception);
    } catch (const evernote::edam::EDAMUserException &e) {
        QVariantMap userInfo;
        QString message = QStringLiteral("EDAMUserException: errorCode %1").arg(int(e.errorCode));
        if (e.__isset.parameter) {
            userInfo.insert(QStringLiteral("parameter"), text(e.parameter));
            message += QStringLiteral(", parameter ") + text(e.parameter);
        }
        return ENError::make(int(e.errorCode), message, userInfo);
    } catch (const evernote::edam::EDAMSystemException &e) {
        QString message = QStringLiteral("EDAMSystemException: errorCode %1").arg(int(e.errorCode));
        if (e.__isset.message)
            message += QStringLiteral(": ") + text(e.message);
        return ENError::make(int(e.errorCode), message);
    } catch (const evernote::edam::EDAMNotFoundException &e) {
        QString message = QStringLiteral("EDAMNotFoundException");
        if (e.__isset.identifier)
            message += QStringLiteral(": ") + text(e.identifier);
        if (e.__isset.key)
            message += QStringLiteral(" ") + text(e.key);
        // EDAMNotFoundException carries no error code of its own, so unknownErrorCode is used.
        return ENError::make(unknownErrorCode, message);
    } catch (const TException &e) {
        // This also catches TApplicationException, such as MISSING_RESULT, which therefore gets
        // -3000.
        return ENError::make(transportErrorCode, QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        return ENError::make(unknownErrorCode, QString::fromUtf8(e.what()));
    } catch (...) {
        return ENError::make(unknownErrorCode, QStringLiteral("Unknown exception"));
    }
}

void ENAPI::invokeAsync(std::function<std::function<void()>()> block, Failure failure) const
{
    SerialWorkQueue *queue = m_session->queue();
    Q_ASSERT_X(queue, "ENAPI::invokeAsync", "the session has no work queue");
    queue->async([block = std::move(block), failure = std::move(failure)] {
        std::function<void()> deliver;
        try {
            // The block runs on the queue thread and returns a closure that delivers its result.
            // That closure is then run on the main thread.
            deliver = block();
        } catch (...) {
            // Inside a catch, current_exception is never null, so errorFromNSException always
            // answers and *error is set. The conversion runs on the queue thread, and only the
            // ENError is passed to the main thread.
            const std::optional<ENError> error = errorFromNSException(std::current_exception());
            SerialWorkQueue::onMainThread([failure, error = *error] {
                if (failure)
                    failure(error);
            });
            return;
        }
        SerialWorkQueue::onMainThread(std::move(deliver));
    });
}

// Forwards to invokeAsyncIdBlock with the result type fixed to bool.
void ENAPI::invokeAsyncBoolBlock(std::function<bool()> block, std::function<void(bool)> success, Failure failure) const
{
    invokeAsyncIdBlock<bool>(std::move(block), std::move(success), std::move(failure));
}

void ENAPI::invokeAsyncInt32Block(std::function<int32_t()> block, std::function<void(int32_t)> success,
                                  Failure failure) const
{
    // Forwards to invokeAsyncIdBlock with the result type fixed to int32_t.
    invokeAsyncIdBlock<int32_t>(std::move(block), std::move(success), std::move(failure));
}

void ENAPI::invokeAsyncVoidBlock(std::function<void()> block, std::function<void()> success, Failure failure) const
{
    // An empty success callback is allowed. The delivered closure checks for it on the main thread
    // before calling it.
    invokeAsync(
        [block = std::move(block), success = std::move(success)]() -> std::function<void()> {
            block();
            return [success] {
                if (success)
                    success();
            };
        },
        std::move(failure));
}
