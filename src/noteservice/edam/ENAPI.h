#pragma once

#include "noteservice/api/ENError.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class EDAMNoteStoreClient;
class NoteServiceAccess;

// The base of the note service client: runs call blocks on the session's serial work queue and
// hands their results, or their exceptions turned into errors, to callbacks on the main thread.
//
// A call block runs on the work queue, one at a time in order of request; when it returns, the
// success callback is queued on the main thread with its value; when it throws, the failure
// callback is queued there with `errorFromNSException` of the exception. An empty callback is
// skipped. A queued block and its callbacks do not refer to this object, which may be gone by
// the time they run; they refer to the session, which must outlive every job of its queue.
//
// Thread: made and invoked on the main thread; `noteStore` on the work queue.
class ENAPI
{
public:
    using Failure = std::function<void(const ENError &error)>;

    explicit ENAPI(NoteServiceAccess *session);
    virtual ~ENAPI() = default;
    ENAPI(const ENAPI &) = default;
    ENAPI &operator=(const ENAPI &) = default;

    NoteServiceAccess *session() const { return m_session; }

    // A fresh client for one call: HTTPS to the session's note store URL with its extra CA
    // certificates, binary protocol with strict reading and writing off and no message size
    // limit. Work queue only.
    std::unique_ptr<EDAMNoteStoreClient> noteStore() const;

    // The error for an exception raised by a call block; none for no exception. Codes: the
    // service's errorCode for EDAMUserException and EDAMSystemException, -3000 for any other
    // Thrift exception (transport, protocol, application), 1 for anything else (a note not
    // found). userInfo holds "parameter" when a user exception names one.
    static std::optional<ENError> errorFromNSException(const std::exception_ptr &exception);

    void invokeAsyncBoolBlock(std::function<bool()> block, std::function<void(bool)> success, Failure failure) const;
    void invokeAsyncInt32Block(std::function<int32_t()> block, std::function<void(int32_t)> success,
                               Failure failure) const;
    template <typename T>
    void invokeAsyncIdBlock(std::function<T()> block, std::function<void(const T &)> success, Failure failure) const;
    void invokeAsyncVoidBlock(std::function<void()> block, std::function<void()> success, Failure failure) const;

private:
    // `block` runs on the work queue and answers the delivery of its result to the main thread.
    void invokeAsync(std::function<std::function<void()>()> block, Failure failure) const;

    NoteServiceAccess *m_session;
};

template <typename T>
void ENAPI::invokeAsyncIdBlock(std::function<T()> block, std::function<void(const T &)> success, Failure failure) const
{
    invokeAsync(
        [block = std::move(block), success = std::move(success)]() -> std::function<void()> {
            T value = block();
            return [success, value = std::move(value)] {
                if (success)
                    success(value);
            };
        },
        std::move(failure));
}
