// Writes the seed inputs of the broker target into the directory given as
// its argument: short exchanges that reach every request a process can
// make of the broker, written as the target's input format (BrokerFuzz.h)
// from the current wire structs, so that they follow the code.
//
//   service-calls          a client gets a channel to the well-behaved
//                          service, calls it (two-way, oneway, on credit,
//                          with a ticket it never got), asks for a grant on
//                          that channel, translates objects, claims its own
//                          ticket, asks for death notices and releases
//   object-between-processes  a process of the broker's own program is the
//                          context object; a client sends it one of its
//                          objects through a ticket, the context process
//                          claims it, is granted a call back, makes a
//                          channel of its own to the client, releases the
//                          handle, gets it again, and hears of the client's
//                          death; prefixes of it too
//   limits                 channels and tickets beyond the limits, invalid
//                          requests in a row
//   garbage                junk, a cut frame, descriptors a frame lacks,
//                          requests on the wrong connection or before HELLO
#include <stdio.h>

#include <string>
#include <vector>

#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

#include "BrokerFuzz.h"
#include "SeedDir.h"

using android::hardware::BinderTranslator;
using android::hardware::IBinder;
using namespace android::hardware::transport;
using namespace fuzz_broker;

namespace {

const HelloRequest kHello{kProtocolVersion, 0, 0};
// An ATTACH with the secret of the n-th successful HELLO.
HelloRequest attach(uint64_t n) {
    return HelloRequest{kProtocolVersion, 0, n};
}

std::vector<uint8_t> translate(uint64_t channel, std::vector<WireObject> objects) {
    TranslateRequest req{channel, static_cast<uint32_t>(objects.size()), 0};
    std::vector<uint8_t> out(sizeof(req) + objects.size() * sizeof(WireObject));
    memcpy(out.data(), &req, sizeof(req));
    if (!objects.empty()) {
        memcpy(out.data() + sizeof(req), objects.data(), objects.size() * sizeof(WireObject));
    }
    return out;
}

WireObject local(uint64_t id) {
    return WireObject{BinderTranslator::KIND_LOCAL, 0, id, 0};
}
WireObject handle(uint64_t id) {
    return WireObject{BinderTranslator::KIND_HANDLE, 0, id, 0};
}
WireObject null() {
    return WireObject{BinderTranslator::KIND_NULL, 0, 0, 0};
}

InputWriter& translateOn(InputWriter& w, uint8_t slot, uint64_t channel,
                         std::vector<WireObject> objects) {
    std::vector<uint8_t> req = translate(channel, std::move(objects));
    return w.frame(slot, FRAME_TRANSLATE, req.data(), req.size());
}

// A client process on slots 0 (lifeline) and 1 (thread).
constexpr uint8_t kLife = 0, kThread = 1;
// The context process of the broker's own program.
constexpr uint8_t kCtxLife = kTrustedSlot, kCtxThread = kTrustedSlot + 1;

std::vector<uint8_t> serviceCalls() {
    InputWriter w(kSetupService);
    w.frame(kLife, FRAME_HELLO, kHello)
        .frame(kThread, FRAME_ATTACH, attach(0))
        .frame(kThread, FRAME_CHANNEL_FOR, ChannelRequest{0, 0, 0})  // channel 1
        .call(0, 3)
        .call(0, 4, 0, kCallOneway)
        .call(0, 4, 0, kCallOneway | kCallOnCredit)
        .call(0, 5, 7)
        .frame(kThread, FRAME_CHANNEL_FOR, ChannelRequest{0, 0, 1})  // a grant on it
        .frame(kThread, FRAME_CHECK_GRANT, ChannelCommand{1, 1});
    translateOn(w, kThread, 1, {local(7), handle(0), null()});  // ticket 1
    translateOn(w, kThread, 1, {});
    w.frame(kThread, FRAME_CLAIM, ClaimRequest{1, 1})  // its own ticket: refused
        .frame(kThread, FRAME_REQUEST_DEATH, HandleCommand{0, 0})
        .frame(kLife, FRAME_CLEAR_DEATH, HandleCommand{0, 0})
        .frame(kLife, FRAME_RELEASE_HANDLE, ReleaseHandle{0, 1, 0})
        .drop(0)
        .frame(kLife, FRAME_CHANNEL_CLOSED, ChannelCommand{1, 0})
        .frame(kThread, FRAME_CHANNEL_FOR, ChannelRequest{0, 0, 0})  // channel 2
        .call(0, 1)
        .close(kLife);
    return w.bytes();
}

std::vector<uint8_t> objectBetweenProcesses(std::vector<size_t>* steps) {
    InputWriter w(0);
    auto step = [&]() { steps->push_back(w.size()); };
    w.frame(kCtxLife, FRAME_HELLO, kHello)
        .frame(kCtxThread, FRAME_ATTACH, attach(0))
        .frame(kCtxLife, FRAME_SET_CONTEXT_MANAGER, NodeCommand{5, 0});
    step();
    w.frame(kLife, FRAME_HELLO, kHello)
        .frame(kThread, FRAME_ATTACH, attach(1))
        .frame(kThread, FRAME_CHANNEL_FOR, ChannelRequest{0, 0, 0});  // channel 1
    step();
    translateOn(w, kThread, 1, {local(9)});  // ticket 1 of channel 1
    w.call(0, 2, 1);
    step();
    w.frame(kCtxThread, FRAME_CLAIM, ClaimRequest{1, 1})  // handle 1: the client's node 9
        .frame(kCtxThread, FRAME_REQUEST_DEATH, HandleCommand{1, 0})
        .frame(kCtxThread, FRAME_CHANNEL_FOR, ChannelRequest{1, 0, 1})  // call back on it
        .frame(kCtxThread, FRAME_CHECK_GRANT, ChannelCommand{1, 5});
    step();
    w.frame(kCtxThread, FRAME_CHANNEL_FOR, ChannelRequest{1, 0, 0})  // channel 2
        .frame(kThread, FRAME_CHECK_GRANT, ChannelCommand{2, 9})
        .frame(kThread, FRAME_CHECK_GRANT, ChannelCommand{2, 5})
        .call(1, 1);
    step();
    w.frame(kCtxLife, FRAME_RELEASE_HANDLE, ReleaseHandle{1, 1, 0});
    translateOn(w, kThread, 1, {local(9), local(9)});  // ticket 2
    w.frame(kCtxThread, FRAME_CLAIM, ClaimRequest{1, 2})
        .frame(kCtxThread, FRAME_CLAIM, ClaimRequest{1, 2});  // twice: refused
    step();
    translateOn(w, kCtxThread, 2, {handle(2), handle(0)});  // ticket 1 of channel 2
    w.frame(kThread, FRAME_CLAIM, ClaimRequest{2, 1}).close(kLife);
    step();
    w.frame(kCtxLife, FRAME_CHANNEL_CLOSED, ChannelCommand{1, 0})
        .frame(kCtxLife, FRAME_CHANNEL_CLOSED, ChannelCommand{2, 0})
        .frame(kCtxThread, FRAME_CHANNEL_FOR, ChannelRequest{2, 0, 0});
    return w.bytes();
}

std::vector<uint8_t> limits() {
    InputWriter w(kSetupService);
    w.frame(kLife, FRAME_HELLO, kHello).frame(kThread, FRAME_ATTACH, attach(0));
    for (int i = 0; i < 6; ++i) w.frame(kThread, FRAME_CHANNEL_FOR, ChannelRequest{0, 0, 0});
    for (int i = 0; i < 6; ++i) translateOn(w, kThread, 1, {handle(0)});
    w.frame(kLife, FRAME_CHANNEL_CLOSED, ChannelCommand{1, 0});
    for (int i = 0; i < 4; ++i) w.frame(kThread, FRAME_CHANNEL_FOR, ChannelRequest{77, 0, 0});
    // A second process: a thread of its own, more threads than it may have.
    w.frame(2, FRAME_HELLO, kHello);
    for (uint8_t slot = 3; slot < 8; ++slot) w.frame(slot, FRAME_ATTACH, attach(1));
    return w.bytes();
}

std::vector<uint8_t> garbage() {
    std::vector<uint8_t> junk(48, 0x5a);
    FrameHeader cut{kFrameMagic, FRAME_HELLO, 0, 16, 0};
    InputWriter w(kSetupService);
    w.raw(kLife, junk.data(), junk.size())
        .raw(kThread, &cut, sizeof(cut) - 3)
        .frame(2, FRAME_HELLO, &kHello, sizeof(kHello), 0x8 | (2 << 4))
        .frame(3, FRAME_CHANNEL_FOR, ChannelRequest{0, 0, 0})
        .frame(4, FRAME_HELLO, kHello)
        .frame(4, FRAME_CHANNEL_FOR, ChannelRequest{0, 0, 0})  // on a lifeline
        .frame(5, FRAME_ATTACH, attach(0))
        .frame(5, FRAME_SET_CONTEXT_MANAGER, NodeCommand{3, 0})  // on a thread
        .frame(6, FRAME_ATTACH, attach(0))
        .frame(6, FRAME_CHANNEL_FOR, ChannelRequest{0, 1, 0})  // reserved set
        .frame(7, FRAME_ATTACH, attach(0));
    translateOn(w, 7, 1, {local(1)});
    w.frame(7, FRAME_TRANSLATE, &kHello, sizeof(kHello))
        .frame(8, FRAME_HELLO, kHello)
        .frame(8, FRAME_SET_CONTEXT_MANAGER, NodeCommand{3, 0})  // not trusted
        .frame(8, FRAME_CHANNEL_CLOSED, ChannelCommand{1, 1})
        .frame(9, FRAME_REPLY, &junk, 8);
    return w.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    fuzz::SeedDir seeds(argc, argv);
    seeds.write("service-calls", serviceCalls());
    std::vector<size_t> steps;
    const std::vector<uint8_t> object = objectBetweenProcesses(&steps);
    seeds.write("object-between-processes", object);
    for (size_t i = 0; i < steps.size(); ++i) {
        seeds.write("object-between-processes-first-" + std::to_string(i + 1),
                    std::vector<uint8_t>(object.begin(), object.begin() + steps[i]));
    }
    seeds.write("limits", limits());
    seeds.write("garbage", garbage());
    printf("broker_seeds: %d seeds in %s\n", seeds.count(), seeds.path().c_str());
    return 0;
}
