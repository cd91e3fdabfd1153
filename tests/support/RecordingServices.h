// The package's eight interfaces served by recording implementations, for
// tests that send them requests and check what reached the implementations.
//
// RecordingSet holds one recording implementation of each interface (by
// interface index, as in RequestForms.h) and their server stubs. In a
// service process, serveRecordingSet() registers all eight as "default"
// and a control service (an IOrvaneFingerprintDaemon, instance "control")
// through which a client asks how many calls arrived:
//
//   testCmd(kControlWait, [index, n (uint32 LE)]) waits (bounded) until
//   implementation `index` has received at least n calls, then answers the
//   number of calls all eight received together.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "AllImpls.h"

namespace transport_test {
class Channel;
}

namespace fptest {

constexpr uint32_t kControlWait = 0xC0DE;
constexpr const char* kControlInstance = "control";

struct RecordingSet {
    RecordingSet();

    sp<RecordingDaemon> daemon;
    sp<RecordingCallback> callback;
    sp<RecordingExt> ext;
    sp<RecordingExtCallback> extCallback;
    sp<RecordingFido> fido;
    sp<RecordingFidoCallback> fidoCallback;
    sp<RecordingHbd> hbd;
    sp<RecordingHbdCallback> hbdCallback;

    // The implementation of interface `index` as its base interface.
    sp<::android::hidl::base::V1_0::IBase> impl(size_t index) const;
    // A new server stub of interface `index` (made by the stub factory).
    sp<IBinder> stub(size_t index) const;
    const CallLog& log(size_t index) const;
    // Calls received by all eight.
    size_t calls() const;
    // Registers all eight as "default" with the service manager.
    status_t registerAll();
};

// A service process's body: configures a pool of `threads`, registers a
// RecordingSet and the control service, sends "ready" and serves until the
// broker goes. 2 when a registration failed.
int serveRecordingSet(transport_test::Channel* ready, size_t threads = 4);

}  // namespace fptest
