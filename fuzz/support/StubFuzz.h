// What the stubs fuzz target and its seed generator share: the input format,
// a recording implementation of every interface of the package behind its
// server stub, and the binders that a request's binder objects may name.
//
// Input format (all fields in host byte order):
//
//   offset 0   uint8   interface, an index into interfaces() (modulo their number)
//          1   uint8   options: bit 0 set: the transaction goes through a
//                      LoopbackBinder to the stub (request and reply cross in
//                      their byte form); clear: straight to the stub's
//                      transact. Bits 1-3: how many descriptors arrive with
//                      the byte form (the target opens them).
//          2   uint16  reserved (ignored)
//          4   uint32  transaction code
//          8   uint32  transaction flags
//         12   ...     the request's byte form, rebuilt with
//                      Parcel::setFromByteForm and a StubTranslator
//
// Everything here lives for the whole process and runs on the calling
// thread only; the recording implementations keep what they saw in
// recorder(), which the target clears before every input.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <android/hidl/base/1.0/IBase.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

namespace fuzz_stubs {

using android::sp;
using android::status_t;
using android::hardware::IBinder;

constexpr size_t kInputHeaderSize = 12;
constexpr uint8_t kOptionLoopback = 0x1;
constexpr uint8_t kMaxInputFds = 7;

struct InputHeader {
    uint8_t interfaceIndex = 0;
    uint8_t options = 0;
    uint16_t reserved = 0;
    uint32_t code = 0;
    uint32_t flags = 0;

    bool loopback() const { return (options & kOptionLoopback) != 0; }
    size_t fdCount() const { return (options >> 1) & kMaxInputFds; }
};
static_assert(sizeof(InputHeader) == kInputHeaderSize, "the input header is 12 bytes");

inline std::vector<uint8_t> makeInput(const InputHeader& header,
                                      const std::vector<uint8_t>& byteForm) {
    std::vector<uint8_t> out(kInputHeaderSize);
    memcpy(out.data(), &header, sizeof(header));
    out.insert(out.end(), byteForm.begin(), byteForm.end());
    return out;
}

// How a method answers, which decides what its reply holds.
enum class MethodKind {
    Oneway,          // no reply is read
    TwoWayVoid,      // status
    SingleResult,    // status, int32
    IdList,          // status, int32, int32 vector
    Bytes,           // status, int32, byte vector
};

struct MethodInfo {
    const char* name;
    MethodKind kind;
};

struct InterfaceInfo {
    const char* name;        // "IOrvaneFingerprintDaemon"
    const char* descriptor;  // the interface token of its requests
    std::vector<MethodInfo> methods;  // by transaction code - 1
    // The stub over this interface's recording implementation: what the
    // target transacts on.
    sp<IBinder> stub;
};

// The package's eight interfaces, in the order of the interface table.
const std::vector<InterfaceInfo>& interfaces();

// A call that reached one of the recording implementations.
struct Call {
    std::string method;  // "IOrvaneFingerprintDaemon::testCmd"
    int32_t result = 0;  // what a single-result or result-callback method answered
    std::vector<uint8_t> vectorBytes;  // the result vector's bytes (result callbacks)
};

struct Recorder {
    // Calls on the implementations behind interfaces()[i].stub.
    std::vector<Call> targetCalls;
    // Calls on the implementations behind the binders a StubTranslator names.
    std::vector<Call> callbackCalls;

    void clear() {
        targetCalls.clear();
        callbackCalls.clear();
    }
};
Recorder& recorder();

// The binders a request may name, as a transport would resolve them; every
// other id is refused.
//
//   KIND_NULL    id 0   the null binder
//   KIND_LOCAL   1-4    local stubs of the four callback interfaces (core,
//                       extension, FIDO, HBD), over recording implementations
//                5      a local stub of the core daemon interface (a callback
//                       of the wrong interface)
//                6      a local object that is not a HIDL stub
//   KIND_HANDLE  1-4    loopback binders to the four callback stubs ("remote"
//                       callbacks, arriving as proxies)
//                5      a loopback binder to the core callback's stub whose
//                       "process" has died
//                6      a loopback binder to the plain local object
//
// flattenBinder gives each of these back its (kind, id); a local stub of a
// callback interface whose implementation is one of those above flattens as
// that implementation's KIND_LOCAL id (what toBinder made for it).
class StubTranslator : public android::hardware::BinderTranslator {
public:
    static constexpr uint64_t kLocalIds = 6;
    static constexpr uint64_t kHandleIds = 6;

    status_t flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) override;
    status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) override;

    // The binder known as (kind, id); null for an id that is refused.
    static sp<IBinder> known(uint32_t kind, uint64_t id);
};

// The implementations behind KIND_LOCAL ids 1-5 (to hand to a proxy as a
// local callback object); null for any other id.
sp<android::hidl::base::V1_0::IBase> localImpl(uint64_t id);

}  // namespace fuzz_stubs
