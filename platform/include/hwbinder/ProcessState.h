// ProcessState: this process's connection to the hwbinder transport and its
// thread pool. There is one per process (self()).
//
// The transport is a user-space broker reached over a Unix domain socket
// (see the README). When no broker is reachable the process still works
// in-process: getContextObject() is null, so there is no service manager,
// and startThreadPool() only records the request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hardware {

class BHwBinder;
class IBinder;

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();
    static sp<ProcessState> selfOrNull();

    // The context object: the binder of the hwbinder service manager (handle
    // 0), or null when this process has no broker connection.
    sp<IBinder> getContextObject(const sp<IBinder>& caller);

    // Starts the thread pool on which incoming transactions and death notices
    // arrive. Only the first call starts threads; later calls change nothing.
    void startThreadPool();
    // How many threads the pool may have, and whether the caller will join it
    // (joinRpcThreadpool) as one of them. Must come before startThreadPool.
    status_t setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool);
    size_t getMaxThreads();
    void giveThreadPoolName();

    // The proxy for a handle this process was given; the same object while it lives.
    sp<IBinder> getStrongProxyForHandle(int32_t handle);

    // Whether a broker connection exists.
    bool isConnected() const;
    // How many times startThreadPool() was called (for tests).
    size_t threadPoolStartRequests() const;
    // How many local objects this process holds because other processes may
    // refer to them (for tests).
    size_t exportedNodeCount() const;

    // For the broker's own program: every connection of this process is
    // made by `connector` (a connected socket, or -1) instead of by
    // connecting to the broker's socket path. Call before the transport is
    // first used.
    static void setConnectionFactory(std::function<int()> connector);
    // For the service manager: makes `binder` the context object (handle 0
    // of every other process). Refused with PERMISSION_DENIED unless this
    // process's connections were made by the broker's own program.
    status_t becomeContextManager(const sp<BHwBinder>& binder);

    // The transport's own state; see ProcessState.cpp.
    struct Internal;
    Internal* internal() const { return mInternal; }

private:
    friend class IPCThreadState;
    ProcessState();
    ~ProcessState() override;

    Internal* mInternal;
};

}  // namespace hardware
}  // namespace android
