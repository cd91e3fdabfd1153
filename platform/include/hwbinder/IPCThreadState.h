// IPCThreadState: the calling thread's side of the transport. A thread that
// serves an incoming transaction sees the caller's pid and uid (as the broker
// read them from the peer's socket credentials); otherwise its own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>

#include <utils/Errors.h>

namespace android {
namespace hardware {

class BpHwBinder;
class Parcel;

class IPCThreadState {
public:
    static IPCThreadState* self();
    static IPCThreadState* selfOrNull();

    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    // Serves incoming transactions on this thread until the connection to
    // the broker ends. isMain: the thread counts as the pool's joined caller.
    void joinThreadPool(bool isMain = true);
    // The body of a pool thread that ProcessState started (`spawned`: at the
    // broker's request rather than by startThreadPool).
    void joinPoolThread(bool spawned);
    // The body of the process's admission thread: takes what arrives for
    // the process while every pool thread is busy (see the transport's
    // ChannelServer).
    void joinAdmission();
    // In a child after fork: drops the calling thread's connection, which
    // belongs to the parent.
    static void forgetConnectionAfterFork();

    // Sends a transaction on `handle` and, unless it is oneway, waits for the
    // reply. DEAD_OBJECT when the object's process (or the broker) is gone.
    status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags);

    void flushCommands();

    // How long two-way calls made on this thread from now on wait for their
    // reply; zero (the default) waits without limit. A call not answered in
    // time returns TIMED_OUT; its reply, if it comes later, is dropped (the
    // thread gives up the channel the call went on, unless calls it is
    // nested in still wait on that channel). The platform's own services
    // use this for calls into processes they cannot trust to answer.
    void setCallTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds callTimeout() const;

    // Asks the broker to report the death of the process behind `handle` to
    // `proxy` (BpHwBinder::sendObituary, on a pool thread) / withdraws it.
    status_t requestDeathNotification(int32_t handle, BpHwBinder* proxy);
    status_t clearDeathNotification(int32_t handle, BpHwBinder* proxy);

    // A proxy for `handle` took its first strong reference / dropped its last:
    // the broker counts this process's references to the remote object.
    void incStrongHandle(int32_t handle, BpHwBinder* proxy);
    void decStrongHandle(int32_t handle);

    // The transport's per-thread state; see IPCThreadState.cpp.
    struct Internal;

private:
    IPCThreadState();
    ~IPCThreadState();
    static void threadDestructor(void* st);

    Internal* mInternal;
    pid_t mCallingPid;
    uid_t mCallingUid;
    std::chrono::milliseconds mCallTimeout{0};
    friend struct Internal;
};

}  // namespace hardware
}  // namespace android
