// Writes the seed inputs of the channel target into the directory given as
// its argument (ChannelFuzz.h gives the format), byte forms made by this
// system's own parcels:
//
//   calls          the object called as a client would: two-way, oneway
//                  waiting, oneway on credit, an unknown code
//   callback       a callback object of the peer's own sent through a
//                  ticket; the object calls it back on the channel, once
//                  answered and once left waiting until the channel goes
//   credit-abuse   oneway calls on credit far beyond the credit
//   bad-tickets    calls naming tickets never made, one with binder
//                  objects and no ticket, more than the refusals allowed
//   wrong-frames   frames that do not go this way: replies nobody asked
//                  for, completions, credit, broker frames, unknown nodes,
//                  reserved fields, a two-way call on credit
//   descriptors    descriptors the byte form does not hold, and a header
//                  promising descriptors that never come
//   cut-short      a call cut in the middle, then the end of the channel
#include <stdio.h>
#include <string.h>

#include <vector>

#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

#include "ChannelFuzz.h"
#include "FuzzTranslator.h"
#include "SeedDir.h"
#include "TransportWire.h"

using android::OK;
using android::hardware::BinderTranslator;
using android::hardware::IBinder;
using android::hardware::Parcel;
using namespace android::hardware::transport;
using namespace fuzz_channel;

namespace {

std::vector<uint8_t> form(const Parcel& p) {
    std::vector<uint8_t> out;
    std::vector<int> fds;
    fuzz::FuzzTranslator translator;
    if (p.appendByteForm(&out, &fds, &translator) != OK) {
        fprintf(stderr, "channel_seeds: a byte form failed\n");
        exit(1);
    }
    return out;
}

std::vector<uint8_t> int32Form(int32_t v) {
    Parcel p;
    p.writeInt32(v);
    return form(p);
}

std::vector<uint8_t> binderForm() {
    Parcel p;
    p.writeStrongBinder(fuzz::FuzzTranslator::known(BinderTranslator::KIND_LOCAL, 1));
    return form(p);
}

// A TRANSACTION payload; node 0 names the channel's node.
std::vector<uint8_t> call(uint32_t code, const std::vector<uint8_t>& byteForm, uint32_t flags = 0,
                          uint32_t mode = TXN_WAITS, uint64_t ticket = 0, uint64_t node = 0,
                          uint32_t reserved = 0) {
    ChannelTransaction tr{node, code, flags, mode, reserved, ticket};
    std::vector<uint8_t> out(sizeof(tr));
    memcpy(out.data(), &tr, sizeof(tr));
    out.insert(out.end(), byteForm.begin(), byteForm.end());
    return out;
}

template <typename T>
std::vector<uint8_t> bytesOf(const T& v) {
    std::vector<uint8_t> out(sizeof(v));
    memcpy(out.data(), &v, sizeof(v));
    return out;
}

const uint32_t kOneway = IBinder::FLAG_ONEWAY;

}  // namespace

int main(int argc, char** argv) {
    fuzz::SeedDir seeds(argc, argv);
    const std::vector<uint8_t> n41 = int32Form(41);

    InputWriter calls;
    calls.frame(FRAME_TRANSACTION, call(kCodeIncrement, n41))
        .wait()
        .frame(FRAME_TRANSACTION, call(kCodeOneway, n41, kOneway))
        .frame(FRAME_TRANSACTION, call(kCodeOneway, n41, kOneway, TXN_ON_CREDIT), 3)
        .frame(FRAME_TRANSACTION, call(77, n41))
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, int32Form(1)), 2)
        .wait();
    seeds.write("calls", calls.bytes());

    const std::pair<uint8_t, uint8_t> localOne{BinderTranslator::KIND_LOCAL, 1};
    InputWriter callback;
    callback.translate({localOne})
        .frame(FRAME_TRANSACTION, call(kCodeCallBack, binderForm(), 0, TXN_WAITS, 1))
        .wait()
        .wait()
        .translate({localOne, {BinderTranslator::KIND_NULL, 0}})
        .translate({localOne})
        .answer(false)
        .frame(FRAME_TRANSACTION, call(kCodeCallBack, binderForm(), 0, TXN_WAITS, 3))
        .wait()
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, n41))
        .wait();
    seeds.write("callback", callback.bytes());

    InputWriter credit;
    credit.frame(FRAME_TRANSACTION, call(kCodeOneway, n41, kOneway, TXN_ON_CREDIT), 0x7f)
        .wait()
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, n41));
    seeds.write("credit-abuse", credit.bytes());

    InputWriter tickets;
    tickets.frame(FRAME_TRANSACTION, call(kCodeIncrement, n41, 0, TXN_WAITS, 9), 0x7f)
        .frame(FRAME_TRANSACTION, call(kCodeCallBack, binderForm()))
        .frame(FRAME_TRANSACTION, call(kCodeOneway, n41, kOneway, TXN_ON_CREDIT, 5), 3)
        .wait()
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, n41));
    seeds.write("bad-tickets", tickets.bytes());

    ChannelReplyHeader reply{OK, 0, 0};
    std::vector<uint8_t> replyPayload = bytesOf(reply);
    replyPayload.insert(replyPayload.end(), n41.begin(), n41.end());
    OnewayCredit back{64, 0, 4096, 0, 0, 0};
    InputWriter wrong;
    wrong.frame(FRAME_REPLY, replyPayload)
        .frame(FRAME_TRANSACTION_COMPLETE, bytesOf(StatusPayload{OK, 0}))
        .frame(FRAME_ONEWAY_CREDIT, bytesOf(back))
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, n41, 0, TXN_WAITS, 0, 12345), 9)
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, n41, 0, TXN_ON_CREDIT))
        .wait()
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, n41, 0, TXN_WAITS, 0, 0, 1))
        .frame(FRAME_HELLO, bytesOf(HelloRequest{kProtocolVersion, 0, 0}));
    seeds.write("wrong-frames", wrong.bytes());

    InputWriter fds;
    fds.frame(FRAME_TRANSACTION, call(kCodeIncrement, n41), 0, 2)
        .wait()
        .frame(FRAME_TRANSACTION, call(kCodeIncrement, n41), 0, 0x8 | (3 << 4));
    seeds.write("descriptors", fds.bytes());

    std::vector<uint8_t> cut;
    {
        std::vector<uint8_t> payload = call(kCodeIncrement, n41, 0, TXN_WAITS, 0, 1);
        FrameHeader h{kFrameMagic, FRAME_TRANSACTION, 0, static_cast<uint32_t>(payload.size()), 0};
        cut = bytesOf(h);
        cut.insert(cut.end(), payload.begin(), payload.begin() + payload.size() / 2);
    }
    InputWriter cutShort;
    cutShort.frame(FRAME_TRANSACTION, call(kCodeIncrement, n41)).raw(cut);
    seeds.write("cut-short", cutShort.bytes());

    printf("channel_seeds: %d seeds in %s\n", seeds.count(), seeds.path().c_str());
    return 0;
}
