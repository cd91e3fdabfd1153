// Writes the seed inputs of the stubs target into the directory given as
// its argument: a request for every method of every interface, made by the
// interfaces' own proxies over a binder that captures the request's byte
// form (a callback argument as null, as a local callback object and as a
// "remote" one), each sent both straight to the stub and through a loopback
// binder; the base interface's transactions; and a few malformed requests
// (wrong mode, wrong token, cut short, a null vector, codes outside the
// interface).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <cutils/native_handle.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <log/log.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExt.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExtCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFido.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFidoCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbd.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbdCallback.h>

#include "SeedDir.h"
#include "StubFuzz.h"

namespace v21 = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1;
using android::OK;
using android::sp;
using android::status_t;
using android::hardware::BinderTranslator;
using android::hardware::BpHwBinder;
using android::hardware::hidl_handle;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::IBinder;
using android::hardware::Parcel;
using namespace fuzz_stubs;

namespace {

// Set by main to its own local SeedDir before the first seed is made. emit uses it without a null
// check, so nothing may call emit before that assignment or after main returns.
fuzz::SeedDir* gSeeds = nullptr;

// Stands where the remote object would be: keeps the byte form of the
// request a proxy sends and answers nothing (the proxy's call then fails,
// which does not matter here).
class CaptureBinder : public BpHwBinder {
public:
    // No real handle is needed, because transactRemote below takes the call where it would
    // otherwise go out.
    CaptureBinder() : BpHwBinder(-1) {}
    uint32_t code = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> bytes;
    size_t fdCount = 0;
    // Tells "nothing was sent" apart from a request whose code, flags and descriptor count happen
    // to be zero. It is never reset, so each seed uses a fresh binder.
    bool captured = false;

protected:
    // The form has to be taken during the call: the parcel may refer to the proxy's arguments
    // without copying them, and those are gone once the call returns. A second call on the same
    // binder replaces what the first one left.
    status_t transactRemote(uint32_t c, const Parcel& data, Parcel*, uint32_t f) override {
        code = c;
        flags = f;
        // appendByteForm adds to the end of the vector, so leftovers of an earlier call would run
        // into the new form.
        bytes.clear();
        std::vector<int> fds;
        StubTranslator translator;
        if (data.appendByteForm(&bytes, &fds, &translator) != OK) {
            fprintf(stderr, "stubs_seeds: a request cannot be captured (code %u)\n", c);
            exit(1);
        }
        // Only the number of descriptors goes into a seed. The fuzz target opens that many on
        // /dev/null itself when it rebuilds the request.
        fdCount = fds.size();
        captured = true;
        return android::DEAD_OBJECT;
    }
};

// Writes two files per call with the same form, differing only in the loopback option and the name
// suffix. Nothing is checked against the interface, so malformed combinations pass through as
// given.
void emit(const std::string& name, size_t iface, uint32_t code, uint32_t flags,
          const std::vector<uint8_t>& form, size_t fdCount) {
    for (bool loopback : {false, true}) {
        InputHeader h;
        h.interfaceIndex = static_cast<uint8_t>(iface);
        // The descriptor count starts at bit 1, next to the loopback option: 2 descriptors add 2
        // << 1 = 4. The cast to one byte would cut off a count above 127.
        h.options = static_cast<uint8_t>((loopback ? kOptionLoopback : 0) | (fdCount << 1));
        h.code = code;
        h.flags = flags;
        gSeeds->write(name + (loopback ? "-loopback" : "-direct"), makeInput(h, form));
    }
}

// Returns the position in interfaces(), the same list the target indexes with this number, so
// reordering that list makes seeds already written address other interfaces. An unknown descriptor
// ends the program rather than yield seeds for the wrong stub.
size_t indexOf(const char* descriptor) {
    const auto& list = interfaces();
    for (size_t i = 0; i < list.size(); ++i) {
        if (std::string(list[i].descriptor) == descriptor) return i;
    }
    fprintf(stderr, "stubs_seeds: unknown interface %s\n", descriptor);
    exit(1);
}

// Makes one call on a proxy of I over a capturing binder and writes it as
// seeds; returns what was captured for variants.
template <typename I>
sp<CaptureBinder> seed(const std::string& name, const std::function<void(const sp<I>&)>& call) {
    sp<CaptureBinder> binder = new CaptureBinder();
    sp<I> proxy = new typename v21::frame::Traits<I>::Proxy(binder);
    call(proxy);
    // A proxy that gave up before sending would otherwise leave a seed with code 0 and an empty
    // form.
    if (!binder->captured) {
        fprintf(stderr, "stubs_seeds: %s sent nothing\n", name.c_str());
        exit(1);
    }
    emit(std::string(v21::frame::Traits<I>::name) + "-" + name, indexOf(I::descriptor),
         binder->code, binder->flags, binder->bytes, binder->fdCount);
    return binder;
}

// A callback argument as the three kinds a daemon can receive.
template <typename C>
std::vector<std::pair<std::string, sp<C>>> callbackVariants(uint64_t id) {
    // The cast is unchecked, so the object behind id must really be a C. methodSeeds pairs ids 1
    // to 4 with the callback interfaces of the daemon, Ext, Fido and Hbd in that order.
    sp<C> local = static_cast<C*>(localImpl(id).get());
    // Built over the translator's own binder for this id, so that the byte form can name it as a
    // handle instead of a local object.
    sp<C> remote = new typename v21::frame::Traits<C>::Proxy(
        StubTranslator::known(BinderTranslator::KIND_HANDLE, id));
    return {{"null", nullptr}, {"local", local}, {"remote", remote}};
}

// Three variants, each written direct and through loopback, make six files per interface.
template <typename I, typename C>
void initCallbackSeeds(uint64_t id) {
    for (const auto& v : callbackVariants<C>(id)) {
        // The call fails with DEAD_OBJECT here. isOk() marks the returned status as looked at,
        // since libhidl can abort the process when a failed Return is destroyed unchecked; the
        // other calls do the same.
        seed<I>("initCallback-" + v.first,
                [&](const sp<I>& p) { (void)p->initCallback(v.second).isOk(); });
    }
}

// The base interface's transactions, on a proxy of I.
template <typename I>
void baseSeeds() {
    seed<I>("ping", [](const sp<I>& p) { (void)p->ping().isOk(); });
    // The proxy needs a result callback to be called at all, but this one gets nothing, as
    // CaptureBinder sends no reply.
    seed<I>("interfaceChain",
            [](const sp<I>& p) { (void)p->interfaceChain([](const auto&) {}).isOk(); });
    seed<I>("interfaceDescriptor",
            [](const sp<I>& p) { (void)p->interfaceDescriptor([](const auto&) {}).isOk(); });
    seed<I>("getHashChain",
            [](const sp<I>& p) { (void)p->getHashChain([](const auto&) {}).isOk(); });
    seed<I>("getDebugInfo",
            [](const sp<I>& p) { (void)p->getDebugInfo([](const auto&) {}).isOk(); });
    seed<I>("notifySyspropsChanged",
            [](const sp<I>& p) { (void)p->notifySyspropsChanged().isOk(); });
    seed<I>("setHALInstrumentation",
            [](const sp<I>& p) { (void)p->setHALInstrumentation().isOk(); });
    seed<I>("debug", [](const sp<I>& p) {
        // One descriptor and one integer: data[0] holds the descriptor and data[1] the integer, as
        // descriptors come first in a native handle. The seed therefore records a descriptor count
        // of 1.
        native_handle_t* nh = native_handle_create(1, 1);
        nh->data[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        nh->data[1] = 42;
        hidl_handle fd(nh);
        hidl_vec<hidl_string> options{hidl_string("--verbose"), hidl_string("")};
        (void)p->debug(fd, options).isOk();
        // hidl_handle does not own a handle given as a plain pointer, so it is released here,
        // after the call has been captured. Closing comes first because it reads the descriptors
        // out of the handle that the next line frees.
        native_handle_close(nh);
        native_handle_delete(nh);
    });
}

// A request written by hand, for the malformed seeds.
std::vector<uint8_t> formOf(const std::function<void(Parcel*)>& write) {
    // Buffers written by `write` must stay alive until appendByteForm below has run, not just
    // until the callback returns. The present writers add only plain values, tokens, binders and a
    // null buffer.
    Parcel p;
    write(&p);
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    StubTranslator translator;
    if (p.appendByteForm(&bytes, &fds, &translator) != OK) {
        fprintf(stderr, "stubs_seeds: a hand-made request cannot be captured\n");
        exit(1);
    }
    // The descriptor count is dropped, so callers pass 0 to emit; a writer that adds descriptors
    // would need it returned too.
    return bytes;
}

void methodSeeds() {
    using D = v21::IOrvaneFingerprintDaemon;
    using DC = v21::IOrvaneFingerprintDaemonCallback;
    using E = v21::IOrvaneFingerprintDaemonExt;
    using EC = v21::IOrvaneFingerprintDaemonExtCallback;
    using F = v21::IOrvaneFingerprintDaemonFido;
    using FC = v21::IOrvaneFingerprintDaemonFidoCallback;
    using H = v21::IOrvaneFingerprintDaemonHbd;
    using HC = v21::IOrvaneFingerprintDaemonHbdCallback;
    const hidl_vec<uint8_t> bytes{0x10, 0x20, 0x30, 0x40, 0x50};
    const hidl_vec<uint8_t> empty;

    initCallbackSeeds<D, DC>(1);
    seed<D>("testCmd", [&](const sp<D>& p) { (void)p->testCmd(3, bytes).isOk(); });
    // An empty vector still sends its header, with size 0. That differs from the null vector in
    // malformedSeeds, where the header itself is missing.
    seed<D>("testCmd-empty", [&](const sp<D>& p) { (void)p->testCmd(0, empty).isOk(); });

    // Callback interfaces have server stubs too, so their methods are seeded like the daemons'
    // own.
    seed<DC>("onEnrollResult", [](const sp<DC>& p) { (void)p->onEnrollResult(1, 2, 3, 4).isOk(); });
    seed<DC>("onAcquired", [](const sp<DC>& p) { (void)p->onAcquired(1, 6).isOk(); });
    seed<DC>("onAuthenticated",
             [&](const sp<DC>& p) { (void)p->onAuthenticated(1, 2, 3, bytes).isOk(); });
    seed<DC>("onError", [](const sp<DC>& p) { (void)p->onError(1, -5).isOk(); });
    seed<DC>("onRemoved", [](const sp<DC>& p) { (void)p->onRemoved(1, 2, 3).isOk(); });
    seed<DC>("onTestCmd", [&](const sp<DC>& p) { (void)p->onTestCmd(1, 2, bytes).isOk(); });

    initCallbackSeeds<E, EC>(2);
    seed<E>("setSafeClass", [](const sp<E>& p) { (void)p->setSafeClass(2).isOk(); });
    seed<E>("navigate", [](const sp<E>& p) { (void)p->navigate(0xffffffffu).isOk(); });
    seed<E>("stopNavigation", [](const sp<E>& p) { (void)p->stopNavigation().isOk(); });
    seed<E>("enableFingerprintModule",
            [](const sp<E>& p) { (void)p->enableFingerprintModule(255).isOk(); });
    seed<E>("cameraCapture", [](const sp<E>& p) { (void)p->cameraCapture().isOk(); });
    seed<E>("stopCameraCapture", [](const sp<E>& p) { (void)p->stopCameraCapture().isOk(); });
    seed<E>("enableFfFeature", [](const sp<E>& p) { (void)p->enableFfFeature(1).isOk(); });
    seed<E>("screenOn", [](const sp<E>& p) { (void)p->screenOn().isOk(); });
    seed<E>("screenOff", [](const sp<E>& p) { (void)p->screenOff().isOk(); });
    seed<E>("enumerate", [](const sp<E>& p) { (void)p->enumerate().isOk(); });
    seed<E>("reset_lockout", [](const sp<E>& p) { (void)p->reset_lockout().isOk(); });
    seed<E>("dumpCmd", [&](const sp<E>& p) { (void)p->dumpCmd(9, bytes).isOk(); });
    seed<E>("lockout", [](const sp<E>& p) { (void)p->lockout().isOk(); });
    seed<E>("pauseEnroll", [](const sp<E>& p) { (void)p->pauseEnroll().isOk(); });
    seed<E>("resumeEnroll", [](const sp<E>& p) { (void)p->resumeEnroll().isOk(); });

    seed<EC>("onDump", [&](const sp<EC>& p) { (void)p->onDump(1, 2, bytes).isOk(); });

    initCallbackSeeds<F, FC>(3);
    // Two vectors in one request, the second empty, so the stub has to read a second header after
    // the first vector's elements.
    seed<F>("authenticateFido",
            [&](const sp<F>& p) { (void)p->authenticateFido(4, bytes, empty).isOk(); });
    seed<F>("stopAuthenticateFido", [](const sp<F>& p) { (void)p->stopAuthenticateFido().isOk(); });
    seed<F>("isIdValid", [](const sp<F>& p) { (void)p->isIdValid(1, 2).isOk(); });
    seed<F>("getIdList",
            [](const sp<F>& p) { (void)p->getIdList(5, [](int32_t, const hidl_vec<int32_t>&) {}).isOk(); });
    seed<F>("invokeFidoCommand", [&](const sp<F>& p) {
        (void)p->invokeFidoCommand(bytes, [](int32_t, const hidl_vec<uint8_t>&) {}).isOk();
    });

    seed<FC>("onAuthenticatedFido",
             [&](const sp<FC>& p) { (void)p->onAuthenticatedFido(1, 2, bytes).isOk(); });

    initCallbackSeeds<H, HC>(4);
    seed<H>("startHbd", [](const sp<H>& p) { (void)p->startHbd().isOk(); });
    seed<H>("stopHbd", [](const sp<H>& p) { (void)p->stopHbd().isOk(); });
    seed<H>("enableBioAssayFeature", [](const sp<H>& p) { (void)p->enableBioAssayFeature(7).isOk(); });

    // The temporary vectors live until the end of the full expression, which covers the capture
    // inside the call.
    seed<HC>("onHbdData", [](const sp<HC>& p) {
        (void)p->onHbdData(1, 72, 0, hidl_vec<int32_t>{1, -2, 3}, hidl_vec<int32_t>{}).isOk();
    });

    // A daemon handed a callback of the wrong interface, and a local object
    // that is no stub at all.
    for (uint64_t id : {5, 6}) {
        // Written by hand because the typed proxy method accepts only the daemon's own callback
        // type.
        std::vector<uint8_t> form = formOf([&](Parcel* p) {
            p->writeInterfaceToken(D::descriptor);
            p->writeStrongBinder(StubTranslator::known(BinderTranslator::KIND_LOCAL, id));
        });
        // Interface 0 and code 1 are literals: they rely on the daemon being first in interfaces()
        // and on initCallback being its first method.
        emit("IOrvaneFingerprintDaemon-initCallback-foreign" + std::to_string(id), 0, 1, 0, form, 0);
    }

    baseSeeds<D>();
    baseSeeds<F>();
}

void malformedSeeds() {
    using D = v21::IOrvaneFingerprintDaemon;
    const hidl_vec<uint8_t> bytes{1, 2, 3};
    // Keeps a well-formed testCmd request whose bytes most seeds below reuse, so that each differs
    // from a good one in a single respect. The "-again" keeps its files apart from those of
    // methodSeeds.
    sp<CaptureBinder> testCmd =
        seed<D>("testCmd-again", [&](const sp<D>& p) { (void)p->testCmd(1, bytes).isOk(); });
    const size_t daemon = indexOf(D::descriptor);
    const size_t ext = indexOf(v21::IOrvaneFingerprintDaemonExt::descriptor);
    const size_t callback = indexOf(v21::IOrvaneFingerprintDaemonCallback::descriptor);

    // Flags 1 sets the oneway bit on a two-way method, which the target expects to be refused
    // without a call.
    emit("malformed-twoway-as-oneway", daemon, 2, 1, testCmd->bytes, 0);
    // Only bit 0 selects the mode, and 2 & 1 is 0, so this one still counts as two-way and may
    // reach the implementation.
    emit("malformed-twoway-flag2", daemon, 2, 2, testCmd->bytes, 0);
    // The arguments are complete, leaving the missing oneway flag as the only thing wrong.
    emit("malformed-oneway-as-twoway", callback, 2, 0,
         formOf([](Parcel* p) {
             p->writeInterfaceToken(v21::IOrvaneFingerprintDaemonCallback::descriptor);
             p->writeInt64(1);
             p->writeInt32(2);
         }),
         0);
    emit("malformed-wrong-token", ext, 2, 0, testCmd->bytes, 0);
    // Codes count from 1 and the target looks up methods[code - 1], so 0 is the lower edge it has
    // to sort out first.
    emit("malformed-code0", daemon, 0, 0, testCmd->bytes, 0);
    // The daemon has two methods, initCallback as 1 and testCmd as 2, which makes 3 the first code
    // past the end.
    emit("malformed-code-past-end", daemon, 3, 0, testCmd->bytes, 0);
    // The byte form itself is well formed here; it is the request's contents that stop before the
    // vector. The truncated form further down breaks the form instead.
    emit("malformed-cut-short", daemon, 2, 0, formOf([](Parcel* p) {
             p->writeInterfaceToken(D::descriptor);
             p->writeUint32(1);
         }),
         0);
    emit("malformed-null-vector", daemon, 2, 0, formOf([](Parcel* p) {
             p->writeInterfaceToken(D::descriptor);
             p->writeUint32(1);
             size_t handle;
             p->writeBuffer(nullptr, 0, &handle);
         }),
         0);
    // The form names no descriptors, yet the header announces 2. The target opens both and
    // requires them to be closed again, whether the form is accepted or refused.
    emit("malformed-descriptors", daemon, 2, 0, testCmd->bytes, 2);
    std::vector<uint8_t> cut = testCmd->bytes;
    // Works on a copy, so the captured request stays whole. When such a form is refused, the
    // target checks that the parcel was left empty.
    cut.resize(cut.size() / 2);
    emit("malformed-truncated-form", daemon, 2, 0, cut, 0);
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::SeedDir seeds(argc, argv);
    // Must come before the two seed functions, which reach the directory only through this
    // pointer.
    gSeeds = &seeds;
    // initCallback starts the thread pool, which needs a broker; there is
    // none, and none is needed to capture the request.
    setenv("HWBINDER_SOCKET", "/nonexistent/hwbinder-seeds/socket", 1);
    // Every captured call ends in DEAD_OBJECT by design, so messages below fatal would only be
    // noise.
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    methodSeeds();
    malformedSeeds();
    printf("stubs_seeds: %d seeds in %s\n", seeds.count(), seeds.path().c_str());
    // A request that could not be captured has already ended the program with status 1.
    return 0;
}
