// A process talking to the transport in raw frames, as a hostile or broken
// peer would: it sends byte forms exactly as given (the receiving process,
// not a parcel of this one, is the first to look at them) and sees the
// frames that come to it byte for byte.
//
// It opens a lifeline (HELLO) and one thread connection (ATTACH) to the
// broker. A transaction on a handle goes on a channel of that handle's own
// (asked for on first use); the binder objects of a byte form go through
// the broker's ticket. Channels other processes open to it (CHANNEL_NEW on
// its lifeline) are read by next(). Only the test process's own raw
// connections are used: it never touches the process's transport, so the
// test process may use it while children use the real one.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <utils/Errors.h>

#include "TransportSocket.h"
#include "TransportWire.h"

namespace transport_test {

// A raw connection to the broker at `path` (10 s receive timeout), or -1.
int connectRaw(const std::string& path);
// HELLO or ATTACH (`type`) with `secretIn` on `fd`: the broker's answer
// status (the secret it gave in *secretOut), -1 when none came.
::android::status_t hello(int fd, uint16_t type, uint64_t secretIn, uint64_t* secretOut = nullptr);

class RawBrokerPeer {
public:
    explicit RawBrokerPeer(const std::string& socketPath);
    bool ok() const { return mThread.ok(); }

    // Frames that come on the channel this peer waits on for an answer
    // (a call back into it) go here; by default they are dropped, and an
    // incoming two-way transaction is answered with an empty OK reply.
    using Handler = std::function<void(::android::hardware::transport::Frame&)>;
    void setHandler(Handler handler) { mHandler = std::move(handler); }

    // Sends `form` to `handle` and waits for the answer: the status the
    // broker or the target gave (TRANSACTION_COMPLETE for oneway, REPLY for
    // two-way); for an OK two-way reply `*reply` gets the reply's byte form
    // (its binder objects as the broker's ticket says). -1 when the
    // connection broke.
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
    // The next transaction another process sends this peer on a channel it
    // opened to it (10 s at most); false when none came.
    bool next(::android::hardware::transport::Frame* frame);
    // Answers the two-way transaction next() returned last.
    void reply(::android::status_t status, const std::vector<uint8_t>& form = {});
    // The channel of the transaction next() returned last: its id, and its
    // descriptor (to send more on it while the caller waits); -1 when none.
    uint64_t servedChannel() const { return mServedChannel; }
    int servedFd() const { return mReplyFd != nullptr ? mReplyFd->get() : -1; }

    int threadFd() const { return mThread.get(); }
    // The lifeline: commands to the broker, news from it (CHANNEL_NEW,
    // NODE_RELEASE, OBITUARY) for a test that reads or withholds them itself.
    int lifelineFd() const { return mLifeline.get(); }
    // The channel this peer calls `handle` on (made when there is none),
    // its id and the node it names there; -1 when the broker refused it
    // (*status says why).
    int channelFd(int32_t handle, uint64_t* channelId = nullptr, uint64_t* node = nullptr,
                  ::android::status_t* status = nullptr);
    // Asks the broker on the thread connection; the answer frame, or false.
    bool ask(uint16_t type, const void* payload, size_t len,
             ::android::hardware::transport::Frame* answer, const void* extra = nullptr,
             size_t extraLen = 0);
    // Another thread connection of this process (ATTACH with its secret);
    // not ok() when the broker refused it.
    ::android::hardware::transport::UniqueFd attachThread();
    // Closes the lifeline: to the broker the process is gone.
    void closeLifeline() { mLifeline.reset(); }

private:
    void handleOther(::android::hardware::transport::Frame& f);

    struct Calling {
        ::android::hardware::transport::UniqueFd fd;
        uint64_t id = 0;
        uint64_t node = 0;
    };
    ::android::hardware::transport::UniqueFd mLifeline;
    ::android::hardware::transport::UniqueFd mThread;
    Handler mHandler;
    std::string mPath;
    uint64_t mSecret = 0;
    std::map<int32_t, Calling> mCalling;  // by handle
    std::map<uint64_t, ::android::hardware::transport::UniqueFd> mServed;  // by channel id
    uint64_t mServedChannel = 0;  // the channel of what next() returned last
    ::android::hardware::transport::UniqueFd* mReplyFd = nullptr;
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
