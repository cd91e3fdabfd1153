// Hands arbitrary transactions to the server stubs of all eight interfaces
// of the package: the input picks the interface, the code and the flags and
// carries the request's byte form (StubFuzz.h). The request is rebuilt as a
// receiving process does it and given to the stub's transact, either
// directly with a reply callback or through a LoopbackBinder, so that the
// reply crosses back in its byte form too. The implementations behind the
// stubs record their calls and always succeed; FIDO's two result-callback
// methods call _hidl_cb exactly once.
//
// Beyond the sanitizers' reports, the target aborts when a stub breaks its
// dispatch rules:
//   - a code of the interface's own methods sent in the other mode than the
//     method's (only flag bit 0 counts) is refused with UNKNOWN_ERROR,
//     nothing is called and nothing is written into the reply;
//   - otherwise the implementation is called at most once, with the method
//     the code names, and not at all when the stub returns an error; a stub
//     that answers OK without calling it has written an EX_NULL_POINTER
//     status (a null buffer where a vector's header belongs);
//   - a two-way call answered OK hands over exactly one reply, a oneway call
//     none; a reply can be sent on (its byte form is accepted again) and
//     holds an OK status followed by exactly what the implementation
//     returned;
//   - every trace section opened during the call is closed again;
//   - no descriptor outlives the input.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cutils/trace_recorder.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <hwbinder/LoopbackBinder.h>
#include <hwbinder/Parcel.h>
#include <log/log.h>

#include "FuzzCheck.h"
#include "StubFuzz.h"

using android::OK;
using android::sp;
using android::status_t;
using android::UNKNOWN_ERROR;
using android::hardware::hidl_vec;
using android::hardware::IBinder;
using android::hardware::LoopbackBinder;
using android::hardware::Parcel;
using android::hardware::Status;
using namespace fuzz_stubs;

namespace {

// A reply as the caller receives it: rebuilt from the byte form that was
// taken when the stub handed the reply over.
struct CapturedReply {
    int count = 0;
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
};

void capture(CapturedReply* out, const Parcel& reply) {
    ++out->count;
    out->bytes.clear();
    out->fds.clear();
    StubTranslator translator;
    // Every reply a stub hands over must be sendable.
    FUZZ_CHECK(reply.appendByteForm(&out->bytes, &out->fds, &translator) == OK);
}

template <typename E>
std::vector<uint8_t> readVector(const Parcel& p) {
    size_t parent;
    const void* header = nullptr;
    FUZZ_CHECK(p.readBuffer(sizeof(hidl_vec<E>), &parent, &header) == OK);
    const auto* vec = static_cast<const hidl_vec<E>*>(header);
    size_t child;
    FUZZ_CHECK(android::hardware::readEmbeddedFromParcel(*vec, p, parent, 0, &child) == OK);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(vec->data());
    return std::vector<uint8_t>(data, data + vec->size() * sizeof(E));
}

// The reply of a call that reached the implementation: an OK status, then
// the results the implementation gave, and nothing else.
void checkResults(const Parcel& reply, MethodKind kind, const Call& call) {
    reply.setDataPosition(0);
    Status status;
    FUZZ_CHECK(android::hardware::readFromParcel(&status, reply) == OK);
    FUZZ_CHECK(status.isOk());
    if (kind == MethodKind::SingleResult || kind == MethodKind::IdList ||
        kind == MethodKind::Bytes) {
        int32_t value;
        FUZZ_CHECK(reply.readInt32(&value) == OK);
        FUZZ_CHECK(value == call.result);
    }
    if (kind == MethodKind::IdList) FUZZ_CHECK(readVector<int32_t>(reply) == call.vectorBytes);
    if (kind == MethodKind::Bytes) FUZZ_CHECK(readVector<uint8_t>(reply) == call.vectorBytes);
    FUZZ_CHECK(reply.dataAvail() == 0);
}

void checkNullPointerStatus(const Parcel& reply) {
    reply.setDataPosition(0);
    Status status;
    FUZZ_CHECK(android::hardware::readFromParcel(&status, reply) == OK);
    FUZZ_CHECK(status.exceptionCode() == Status::EX_NULL_POINTER);
}

// Straight to the stub, with a reply callback.
void transactDirect(const InterfaceInfo& iface, const InputHeader& h, const Parcel& request) {
    Parcel reply;
    CapturedReply captured;
    status_t err = iface.stub->transact(h.code, request, &reply, h.flags,
                                        [&](Parcel& r) { capture(&captured, r); });
    const std::vector<Call>& calls = recorder().targetCalls;
    const bool oneway = (h.flags & IBinder::FLAG_ONEWAY) != 0;

    // No result of the package carries descriptors, so the rebuilt reply
    // needs none (the ones a reply names stay its writer's).
    FUZZ_CHECK(captured.fds.empty());
    Parcel received;
    if (captured.count > 0) {
        StubTranslator translator;
        FUZZ_CHECK(received.setFromByteForm(captured.bytes.data(), captured.bytes.size(), {},
                                       &translator) == OK);
    }
    if (oneway) FUZZ_CHECK(captured.count == 0);
    if (!oneway) FUZZ_CHECK(captured.count <= 1);

    if (h.code == 0 || h.code > iface.methods.size()) return;  // the base stub's business
    const MethodInfo& m = iface.methods[h.code - 1];
    if ((m.kind == MethodKind::Oneway) != oneway) {
        FUZZ_CHECK(err == UNKNOWN_ERROR);
        FUZZ_CHECK(calls.empty());
        FUZZ_CHECK(captured.count == 0);
        FUZZ_CHECK(reply.dataSize() == 0);
        return;
    }
    FUZZ_CHECK(calls.size() <= 1);
    if (err != OK) {
        FUZZ_CHECK(calls.empty());
        return;
    }
    if (!oneway) FUZZ_CHECK(captured.count == 1);
    if (calls.empty()) {
        checkNullPointerStatus(reply);
        return;
    }
    FUZZ_CHECK(calls[0].method == std::string(iface.name) + "::" + m.name);
    if (!oneway) checkResults(received, m.kind, calls[0]);
}

// Through a loopback binder: the request is sent on in its byte form and
// the reply comes back the same way.
void transactLoopback(const InterfaceInfo& iface, const InputHeader& h, const Parcel& request) {
    sp<LoopbackBinder> binder = new LoopbackBinder(iface.stub);
    Parcel reply;
    status_t err = binder->transact(h.code, request, &reply, h.flags);
    const std::vector<Call>& calls = recorder().targetCalls;
    const bool oneway = (h.flags & IBinder::FLAG_ONEWAY) != 0;
    // A request that cannot be sent (it names a binder that cannot cross)
    // reaches no one; once sent, the sender of a oneway call learns nothing
    // of what became of it.
    if (binder->transactionCount() == 0) {
        FUZZ_CHECK(err != OK);
        FUZZ_CHECK(calls.empty());
        return;
    }
    if (oneway) FUZZ_CHECK(err == OK);

    if (h.code == 0 || h.code > iface.methods.size()) return;
    const MethodInfo& m = iface.methods[h.code - 1];
    if ((m.kind == MethodKind::Oneway) != oneway) {
        FUZZ_CHECK(calls.empty());
        if (!oneway) FUZZ_CHECK(err == UNKNOWN_ERROR);
        return;
    }
    FUZZ_CHECK(calls.size() <= 1);
    if (oneway || err != OK) return;
    if (calls.empty()) {
        checkNullPointerStatus(reply);
        return;
    }
    FUZZ_CHECK(calls[0].method == std::string(iface.name) + "::" + m.name);
    checkResults(reply, m.kind, calls[0]);
}

// Every section begun is ended, innermost first (all on this thread).
void checkSections(const std::vector<android::trace_recorder::Event>& events) {
    int depth = 0;
    for (const auto& e : events) {
        depth += e.begin ? 1 : -1;
        FUZZ_CHECK(depth >= 0);
    }
    FUZZ_CHECK(depth == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are logged as warnings; only what ends the process matters here.
    __android_log_set_minimum_priority(ANDROID_LOG_ERROR);
    (void)interfaces();
    (void)StubTranslator::known(android::hardware::BinderTranslator::KIND_LOCAL, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kInputHeaderSize) return 0;
    InputHeader h;
    memcpy(&h, data, sizeof(h));
    const InterfaceInfo& iface = interfaces()[h.interfaceIndex % interfaces().size()];

    const size_t fdsBefore = fuzz::openFdCount();
    recorder().clear();
    android::trace_recorder::start();
    {
        std::vector<int> fds;
        for (size_t i = 0; i < h.fdCount(); ++i) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            FUZZ_CHECK(fd >= 0);
            fds.push_back(fd);
        }
        Parcel request;
        StubTranslator translator;
        status_t err = request.setFromByteForm(data + kInputHeaderSize, size - kInputHeaderSize,
                                               std::move(fds), &translator);
        if (err != OK) {
            FUZZ_CHECK(request.dataSize() == 0);
        } else if (h.loopback()) {
            transactLoopback(iface, h, request);
        } else {
            transactDirect(iface, h, request);
        }
    }
    checkSections(android::trace_recorder::stop());
    FUZZ_CHECK(fuzz::openFdCount() == fdsBefore);
    return 0;
}
