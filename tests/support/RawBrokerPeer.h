// A process talking to the broker in raw frames, as a hostile or broken
// peer would: it sends byte forms exactly as given (the broker, not a
// parcel, is the first to look at them) and sees the frames the broker
// delivers byte for byte.
//
// It opens a lifeline (HELLO) and one thread connection (ATTACH); every
// transaction goes on the thread connection. Only the test process's own
// raw connections are used: it never touches the process's transport, so
// the test process may use it while children use the real one.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <utils/Errors.h>

#include "TransportSocket.h"
#include "TransportWire.h"

namespace transport_test {

class RawBrokerPeer {
public:
    explicit RawBrokerPeer(const std::string& socketPath);
    bool ok() const { return mThread.ok(); }

    // Frames the broker hands this peer while it waits for an answer
    // (transactions into it, node releases, ...) go here; by default they
    // are dropped, and an incoming two-way transaction is answered with an
    // empty OK reply.
    using Handler = std::function<void(::android::hardware::transport::Frame&)>;
    void setHandler(Handler handler) { mHandler = std::move(handler); }

    // Sends `form` to `handle` and waits for the answer: the status the
    // broker or the target gave (TRANSACTION_COMPLETE for oneway, REPLY for
    // two-way); for an OK two-way reply `*reply` gets the reply's byte form.
    // -1 when the connection broke.
    ::android::status_t transact(int32_t handle, uint32_t code, const std::vector<uint8_t>& form,
                                 uint32_t flags, std::vector<uint8_t>* reply = nullptr);
    // Like transact, with the whole answer frame.
    ::android::status_t transactFrame(int32_t handle, uint32_t code,
                                      const std::vector<uint8_t>& form, uint32_t flags,
                                      ::android::hardware::transport::Frame* answer);

    // The handle of the service `descriptor`/`instance`, from the service
    // manager; -1 when there is none.
    int32_t lookup(const std::string& descriptor, const std::string& instance);
    // Drops `count` references to `handle` (as a proxy's last release does).
    // `sent`: the times this peer put the handle into frames since its last release.
    void releaseHandle(int32_t handle, uint32_t count, uint64_t sent = 0);
    // Makes the thread connection a pool thread (transactions then arrive
    // on it between calls; see serveOne).
    void enterLooper();
    // Reads the next frame on the thread connection (10 s at most);
    // false when none came.
    bool next(::android::hardware::transport::Frame* frame);
    // Answers an incoming transaction.
    void reply(::android::status_t status, const std::vector<uint8_t>& form = {});
    void onewayDone();

    int threadFd() const { return mThread.get(); }
    // Another thread connection of this process (ATTACH with its secret);
    // not ok() when the broker refused it.
    ::android::hardware::transport::UniqueFd attachThread();
    // Closes the lifeline: to the broker the process is gone.
    void closeLifeline() { mLifeline.reset(); }

private:
    void handleOther(::android::hardware::transport::Frame& f);

    ::android::hardware::transport::UniqueFd mLifeline;
    ::android::hardware::transport::UniqueFd mThread;
    Handler mHandler;
    std::string mPath;
    uint64_t mSecret = 0;
    uint64_t mOnewaySeq = 0;  // of the last oneway call sent
};

// The status and results of a reply's byte form as the package's proxies
// read them: the Status, then (if OK and asked for) one int32.
struct RawReply {
    ::android::status_t parse = ::android::UNKNOWN_ERROR;  // OK when the form could be read
    int32_t exceptionCode = 0;
    int32_t value = 0;
    bool hasValue = false;
};
RawReply readReply(const std::vector<uint8_t>& form);

}  // namespace transport_test
