// The transport's socket plumbing: the frame reader and writer over a
// socketpair (frames split at every byte offset, descriptors beside them,
// malformed headers) and the private socket directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <hwbinder/Parcel.h>

#include "LogCapture.h"
#include "ParcelWire.h"
#include "TransportSocket.h"
#include "TransportWire.h"

using namespace ::android::hardware::transport;
using ::android::OK;

namespace {

// Two connected stream sockets, closed with the struct through their UniqueFds. A stream keeps no
// message boundaries, so a reader has to find where a frame ends from its header alone. The
// constructor uses EXPECT because gtest's ASSERT macros cannot be used in one.
struct Pair {
    Pair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        a.reset(sv[0]);
        b.reset(sv[1]);
    }
    UniqueFd a;
    UniqueFd b;
};

// Builds the raw bytes of a frame so that a test can cut or corrupt them. `fds` only fills in the
// count the header claims; no descriptor is attached here, which lets a test promise two and send
// none.
std::vector<uint8_t> frameBytes(uint16_t type, const std::vector<uint8_t>& payload, uint16_t fds = 0) {
    FrameHeader h{};
    h.magic = kFrameMagic;
    h.type = type;
    h.size = static_cast<uint32_t>(payload.size());
    h.fdCount = fds;
    std::vector<uint8_t> out(sizeof(h) + payload.size());
    memcpy(out.data(), &h, sizeof(h));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) memcpy(out.data() + sizeof(h), payload.data(), payload.size());
    return out;
}

// Takes every whole frame a non-blocking socket has delivered so far.
void takeWhatHasArrived(FrameReader* reader, int fd, std::vector<Frame>* got) {
    // Ends only when the reader reports it would block, so `fd` must be non-blocking: on a
    // blocking socket the last read would wait forever for bytes this same thread has yet to
    // write.
    for (;;) {
        FrameReader::Result r = reader->read(fd);
        if (r != FrameReader::FRAME_READY) {
            // A failed ASSERT returns from this helper only; the calling test records the failure
            // and runs on.
            ASSERT_EQ(r, FrameReader::WOULD_BLOCK_);
            return;
        }
        got->push_back(reader->take());
    }
}

TEST(TransportFrame, ReassemblesFramesSplitAtEveryOffset) {
    std::vector<uint8_t> payload(40);
    // 7 is odd, so i * 7 repeats only after 256 steps and the 40 bytes all differ: a byte lost,
    // doubled or moved changes the payload.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> bytes = frameBytes(FRAME_TRANSACTION, payload);
    // Two frames back to back: the reader must not run into the second.
    std::vector<uint8_t> two(bytes.size() * 2);
    memcpy(two.data(), bytes.data(), bytes.size());
    memcpy(two.data() + bytes.size(), bytes.data(), bytes.size());
    // Starts at 1 and stops one short of the end, so both writes carry at least one byte. The cut
    // falls in turn inside the first header, inside its payload, exactly between the frames, and
    // inside the second frame.
    for (size_t split = 1; split < two.size(); split++) {
        SCOPED_TRACE(split);
        Pair p;
        int flags = fcntl(p.b.get(), F_GETFL);
        fcntl(p.b.get(), F_SETFL, flags | O_NONBLOCK);
        // A new reader and socket pair for each split, so that nothing held over from one offset
        // can help or spoil the next.
        FrameReader reader;
        ASSERT_EQ(write(p.a.get(), two.data(), split), static_cast<ssize_t>(split));
        std::vector<Frame> got;
        takeWhatHasArrived(&reader, p.b.get(), &got);
        ASSERT_EQ(write(p.a.get(), two.data() + split, two.size() - split),
                  static_cast<ssize_t>(two.size() - split));
        // By now both frames are wholly in the socket or the reader, so a read that would block is
        // a failure. With the cut exactly between the frames, one was taken before the second
        // write and this loop runs once; with an earlier cut it runs twice.
        while (got.size() < 2) {
            ASSERT_EQ(reader.read(p.b.get()), FrameReader::FRAME_READY);
            got.push_back(reader.take());
        }
        for (const Frame& f : got) {
            EXPECT_EQ(f.header.type, FRAME_TRANSACTION);
            EXPECT_EQ(f.payload, payload);
        }
    }
}

TEST(TransportFrame, DescriptorsTravelWithTheirFrame) {
    Pair p;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::vector<uint8_t> payload(8, 1);
    // The first frame carries a descriptor and the second none, so one handed to the wrong frame
    // shows up in the two size checks below.
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0,
                         &pipeFds[1], 1),
              OK);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0), OK);
    Frame first;
    Frame second;
    ASSERT_EQ(readFrame(p.b.get(), &first), OK);
    ASSERT_EQ(readFrame(p.b.get(), &second), OK);
    ASSERT_EQ(first.fds.size(), 1u);
    EXPECT_TRUE(second.fds.empty());
    // The received descriptor is the pipe's write end.
    ASSERT_EQ(write(first.fds[0].get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(pipeFds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    // Sending passes on a duplicate, so both original ends still belong to the test and are closed
    // here.
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Each case in the table spoils one header field and keeps the others acceptable, so a refusal can
// be put down to that field. The size and descriptor cases go one past their limits, the nearest
// values that must fail.
TEST(TransportFrame, MalformedHeadersAreRefused) {
    struct Case {
        const char* what;
        FrameHeader header;
    };
    auto h = [](uint32_t magic, uint16_t type, uint32_t size, uint16_t fds, uint32_t reserved) {
        FrameHeader header{};
        header.magic = magic;
        header.type = type;
        header.size = size;
        header.fdCount = fds;
        header.reserved = reserved;
        return header;
    };
    const Case cases[] = {
        {"bad magic", h(0xdeadbeef, FRAME_HELLO, 0, 0, 0)},
        {"type zero", h(kFrameMagic, 0, 0, 0, 0)},
        {"type past the last", h(kFrameMagic, FRAME_TYPE_LAST + 1, 0, 0, 0)},
        {"oversized", h(kFrameMagic, FRAME_REPLY, kMaxFramePayload + 1, 0, 0)},
        {"too many descriptors", h(kFrameMagic, FRAME_REPLY, 0, kMaxFdsPerFrame + 1, 0)},
        {"reserved set", h(kFrameMagic, FRAME_REPLY, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(headerIsValid(c.header));
        Pair p;
        // Only the header is sent, and the writing end stays open on a blocking socket. readFrame
        // must therefore refuse on the header alone: if it first waited for the payload the
        // oversized case claims, the test would hang.
        ASSERT_EQ(write(p.a.get(), &c.header, sizeof(c.header)), static_cast<ssize_t>(sizeof(c.header)));
        Frame f;
        EXPECT_EQ(readFrame(p.b.get(), &f), ::android::BAD_VALUE);
    }
    // Descriptors promised but not sent.
    Pair p;
    // This header claims two descriptors and its 8 payload bytes do arrive, so the fault shows
    // only when the claim is compared with what came beside the bytes.
    std::vector<uint8_t> bytes = frameBytes(FRAME_REPLY, std::vector<uint8_t>(8), 2);
    ASSERT_EQ(write(p.a.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Frame f;
    EXPECT_EQ(readFrame(p.b.get(), &f), ::android::BAD_VALUE);
}

TEST(TransportFrame, EndOfStreamIsDeadObject) {
    Pair p;
    std::vector<uint8_t> bytes = frameBytes(FRAME_REPLY, std::vector<uint8_t>(8));
    ASSERT_EQ(write(p.a.get(), bytes.data(), 10), 10);  // cut inside the header
    // Closing the writing end turns the missing rest of the header into end of stream; with it
    // open, readFrame would wait for more. A peer that went away gives DEAD_OBJECT, unlike the
    // BAD_VALUE of a malformed frame.
    p.a.reset();
    Frame f;
    EXPECT_EQ(readFrame(p.b.get(), &f), ::android::DEAD_OBJECT);
}

// The inode behind a descriptor: tells whether two descriptors are one file.
ino_t inodeOf(int fd) {
    // Gives 0 when fstat fails. Both ends of one pipe share an inode, so the result tells one pipe
    // from another but not the read end from the write end.
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

void setNonBlocking(int fd) {
    // Adds the flag to those already set, since F_SETFL replaces the whole set.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Sends `bytes` in one sendmsg with `fds` attached, whatever the header says.
void sendWithFds(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
    ASSERT_EQ(writeAll(fd, bytes.data(), bytes.size(), fds.data(), fds.size()), OK);
}

TEST(TransportFrame, FramesReadTogetherEachTakeTheirOwnDescriptors) {
    Pair p;
    int pipes[2][2];
    ASSERT_EQ(pipe2(pipes[0], O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(pipes[1], O_CLOEXEC), 0);
    // Written before anything is read, so that reads may take several frames.
    std::vector<uint8_t> payload(24, 3);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0,
                         &pipes[0][0], 1),
              OK);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0), OK);
    const int two[] = {pipes[1][0], pipes[1][1]};
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0, two, 2),
              OK);
    // One, none and two descriptors, in sending order. The empty middle entry matters: a reader
    // that pooled descriptors without regard to counts would give it one belonging to a neighbour.
    const std::vector<std::vector<int>> expected = {{pipes[0][0]}, {}, {pipes[1][0], pipes[1][1]}};
    FrameReader reader;
    for (const std::vector<int>& want : expected) {
        ASSERT_EQ(reader.read(p.b.get()), FrameReader::FRAME_READY);
        Frame f = reader.take();
        EXPECT_EQ(f.payload, payload);
        ASSERT_EQ(f.fds.size(), want.size());
        // Compared by inode because the received numbers are new ones.
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(inodeOf(f.fds[i].get()), inodeOf(want[i]));
    }
    for (auto& pipe : pipes) {
        close(pipe[0]);
        close(pipe[1]);
    }
}

TEST(TransportFrame, LargeFrameIsAssembledAcrossReadsAndTheNextOneFollows) {
    Pair p;
    setNonBlocking(p.b.get());
    std::vector<uint8_t> big(100 * 1024);
    // i * 13 alone repeats every 256 bytes; adding i / 251 breaks that period, so a block put down
    // 256 bytes off its place is noticed.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 13 + i / 251);
    std::vector<uint8_t> small(8, 9);
    std::vector<uint8_t> bytes = frameBytes(FRAME_TRANSACTION, big);
    std::vector<uint8_t> tail = frameBytes(FRAME_REPLY, small);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    FrameReader reader;
    std::vector<Frame> got;
    // In pieces of a few sizes, the last one holding the small frame's start.
    size_t done = 0;
    // The first piece ends inside the header and the fourth is a single byte. Together the five
    // come to 73011 bytes, which leaves the end of the large frame and all of the small one, under
    // 40000 bytes, to a sixth and last write.
    const size_t steps[] = {10, 3000, 20000, 1, 50000};
    for (size_t i = 0; done < bytes.size(); i++) {
        size_t n = std::min(bytes.size() - done, i < 5 ? steps[i] : size_t{40000});
        ASSERT_EQ(write(p.a.get(), bytes.data() + done, n), static_cast<ssize_t>(n));
        done += n;
        // Draining after each piece makes the reader keep a partial frame from one call to the
        // next, and also leaves room in the socket for the next blocking write.
        takeWhatHasArrived(&reader, p.b.get(), &got);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.type, FRAME_TRANSACTION);
    EXPECT_TRUE(got[0].payload == big);
    EXPECT_EQ(got[1].payload, small);
}

TEST(TransportFrame, AFrameSentInPartHoldsAboutWhatArrivedNotWhatItClaims) {
    Pair p;
    // One thread both writes and reads, so neither end may block: a full socket has to return
    // control here so that the reader can empty it.
    setNonBlocking(p.a.get());
    setNonBlocking(p.b.get());
    std::vector<uint8_t> big(kMaxFramePayload);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7 + i / 509);
    const std::vector<uint8_t> bytes = frameBytes(FRAME_TRANSACTION, big);
    FrameReader reader;
    std::vector<Frame> got;
    // Sent so far, and checked against what the reader holds for it.
    const size_t marks[] = {20 * 1024, 100 * 1024, 300 * 1024, 700 * 1024, bytes.size()};
    size_t done = 0;
    for (size_t mark : marks) {
        while (done < mark) {
            ssize_t n = write(p.a.get(), bytes.data() + done, mark - done);
            // A write may be short, or fail because the socket is full. In the second case `done`
            // stays put and the same bytes are tried again after the reader has made room.
            if (n > 0) done += static_cast<size_t>(n);
            takeWhatHasArrived(&reader, p.b.get(), &got);
        }
        takeWhatHasArrived(&reader, p.b.get(), &got);
        // The bound applies only while the frame is incomplete; at the last mark it has been taken
        // already. At 20 KiB sent the reader may hold 256 KiB, at 300 KiB sent 600 KiB, so memory
        // follows the bytes received and not the size in the header.
        if (got.empty()) {
            SCOPED_TRACE(mark);
            // The first block of a large frame is 256 KiB; it doubles from there.
            EXPECT_LE(reader.heldBytes(), std::max<size_t>(256 * 1024, 2 * mark));
        }
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].payload == big);
    // Taking the frame hands over its storage, and the reader keeps nothing back for it.
    EXPECT_EQ(reader.heldBytes(), 0u);
}

TEST(TransportFrame, ReaderLimitsRefuseLargerFramesAndDescriptors) {
    struct Case {
        const char* name;
        uint32_t size;
        uint16_t fdCount;
        FrameReader::Result expected;
    };
    const Case cases[] = {
            {"at the size limit", 16, 0, FrameReader::FRAME_READY},
            {"one byte beyond it", 17, 0, FrameReader::MALFORMED},
            {"a megabyte claimed", 1024 * 1024, 0, FrameReader::MALFORMED},
            {"a descriptor claimed", 16, 1, FrameReader::MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        setNonBlocking(p.b.get());
        // At most 64 payload bytes are really sent. The megabyte case thus claims far more than
        // follows, and must be refused on the claim, not after collecting it.
        std::vector<uint8_t> bytes = frameBytes(FRAME_HELLO, std::vector<uint8_t>(std::min<uint32_t>(c.size, 64)));
        FrameHeader h;
        // The header is patched in a copy and written back, as a byte vector is not to be accessed
        // through a FrameHeader pointer.
        memcpy(&h, bytes.data(), sizeof(h));
        h.size = c.size;
        h.fdCount = c.fdCount;
        memcpy(bytes.data(), &h, sizeof(h));
        ASSERT_EQ(write(p.a.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        FrameReader reader;
        // 16 payload bytes and no descriptors, set before the first read so that the first header
        // is already held to them. The size limit is inclusive: 16 passes, 17 does not.
        reader.setLimits(16, 0);
        EXPECT_EQ(reader.read(p.b.get()), c.expected);
    }
}

TEST(TransportFrame, DescriptorsTheReceiverHasNoRoomForAreLostWithTheirFrameOnly) {
    Pair p;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // The same descriptor 200 times over; the kernel gives the receiver a separate number for each
    // entry, so they would need 200 free places in its table.
    const std::vector<int> many(200, pipeFds[1]);
    const std::vector<uint8_t> payload(8, 3);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0,
                         many.data(), many.size()),
              OK);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0,
                         &pipeFds[1], 1),
              OK);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, payload.data(), payload.size(), nullptr, 0), OK);
    // The later frames are read only after the limit is back, so their descriptors must still be
    // in the socket by then and not drawn in with the first frame while the table is full.
    FrameReader reader(FrameReader::EXACT);
    // Room for three descriptors only while the first frame arrives: the
    // table is filled up to a lowered limit, and three are given back.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered, so it can be raised again without privilege. Descriptors
    // already open stay open; it is new ones that are refused.
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<UniqueFd> filler;
    for (;;) {
        UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd.ok()) break;
        filler.push_back(std::move(fd));
    }
    // Each pop closes one file and frees one place, so the kernel can install at most three of the
    // 200 and drops the rest.
    for (int i = 0; i < 3 && !filler.empty(); i++) filler.pop_back();
    const FrameReader::Result first = reader.read(p.b.get());
    // The result is kept and asserted only after the limit is restored. An ASSERT failing here
    // would leave the test with the lowered limit still in force for the rest of the process.
    Frame lost = first == FrameReader::FRAME_READY ? reader.take() : Frame();
    filler.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(first, FrameReader::FRAME_READY);
    // Losing descriptors does not fail the read: the frame arrives with its payload whole, and
    // fdsLost tells the receiver that its list is short.
    EXPECT_TRUE(lost.fdsLost);
    EXPECT_LT(lost.fds.size(), many.size());
    EXPECT_EQ(lost.payload, payload);
    // The frames after it have their own, whole.
    ASSERT_EQ(reader.read(p.b.get()), FrameReader::FRAME_READY);
    Frame second = reader.take();
    EXPECT_FALSE(second.fdsLost);
    EXPECT_EQ(second.fds.size(), 1u);
    ASSERT_EQ(reader.read(p.b.get()), FrameReader::FRAME_READY);
    Frame third = reader.take();
    EXPECT_FALSE(third.fdsLost);
    EXPECT_TRUE(third.fds.empty());
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(TransportFrame, DescriptorsNoFrameClaimsMakeTheStreamMalformed) {
    Pair p;
    setNonBlocking(p.b.get());
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // A frame that says it carries none, sent with one.
    sendWithFds(p.a.get(), frameBytes(FRAME_REPLY, std::vector<uint8_t>(8)), {pipeFds[0]});
    FrameReader reader;
    // The frame itself is well formed and is delivered without the extra descriptor, which belongs
    // to no frame.
    ASSERT_EQ(reader.read(p.b.get()), FrameReader::FRAME_READY);
    EXPECT_TRUE(reader.take().fds.empty());
    // Nothing more was sent, so a sound stream would report that it would block here; the leftover
    // descriptor makes it MALFORMED instead.
    EXPECT_EQ(reader.read(p.b.get()), FrameReader::MALFORMED);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(TransportFrame, ExactReadLeavesTheNextFrameAndItsDescriptorsInTheSocket) {
    Pair p;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::vector<uint8_t> first(16, 1);
    std::vector<uint8_t> second(16, 2);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_HELLO_REPLY, first.data(), first.size(), nullptr, 0), OK);
    ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, second.data(), second.size(), nullptr, 0,
                         &pipeFds[1], 1),
              OK);
    Frame f;
    // readFrame has no reader to keep surplus bytes in for a later caller, so anything it took
    // beyond the first frame would be lost to the reader below.
    ASSERT_EQ(readFrame(p.b.get(), &f), OK);
    EXPECT_EQ(f.payload, first);
    // Another reader takes over the connection and finds the rest intact.
    FrameReader reader;
    ASSERT_EQ(reader.read(p.b.get()), FrameReader::FRAME_READY);
    Frame g = reader.take();
    EXPECT_EQ(g.payload, second);
    ASSERT_EQ(g.fds.size(), 1u);
    EXPECT_EQ(inodeOf(g.fds[0].get()), inodeOf(pipeFds[1]));
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// A process's reader places a reply's payload so that the buffer area of
// the parcel inside it is 8-byte aligned, whatever the data stream's size
// and whether the frame is copied out of the shared buffer or read into
// its own.
TEST(TransportFrame, ProcessReaderAlignsTheParcelsBufferArea) {
    struct Case {
        const char* what;
        // The buffer object adds 40 bytes to the stream: 4 gives 44, which leaves 4 over when
        // divided by 8, and 8 gives 48, which leaves none. Both possible alignments are thus
        // tried.
        size_t streamBytes;  // plain data before the buffer object
        // Decides how the reader stores the frame: 64 bytes is small enough to be copied out of
        // the shared buffer, 64 KiB gets a buffer of its own.
        size_t bufferBytes;
    };
    const Case cases[] = {
        {"stream of 44 bytes, small frame", 4, 64},
        {"stream of 48 bytes, small frame", 8, 64},
        {"stream of 44 bytes, own buffer", 4, 64 * 1024},
        {"stream of 48 bytes, own buffer", 8, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::android::hardware::Parcel parcel;
        std::vector<uint8_t> plain(c.streamBytes, 5);
        std::vector<uint8_t> buffer(c.bufferBytes, 6);
        size_t handle;
        ASSERT_EQ(parcel.write(plain.data(), plain.size()), OK);
        ASSERT_EQ(parcel.writeBuffer(buffer.data(), buffer.size(), &handle), OK);
        std::vector<uint8_t> form;
        std::vector<int> fds;
        ASSERT_EQ(parcel.appendByteForm(&form, &fds, nullptr), OK);
        ChannelReplyHeader status{OK, 0, 0};
        Pair p;
        // The status header and the parcel's byte form go as two pieces of one payload, so the
        // parcel begins sizeof(status) bytes into it on the receiving side.
        ASSERT_EQ(writeFrame(p.a.get(), FRAME_REPLY, &status, sizeof(status), form.data(),
                             form.size()),
                  OK);
        FrameReader reader(FrameReader::ALIGN_PARCELS);
        ASSERT_EQ(reader.read(p.b.get()), FrameReader::FRAME_READY);
        Frame f = reader.take();
        ASSERT_EQ(f.payload.size(), sizeof(status) + form.size());
        const uint8_t* received = f.payload.data() + sizeof(status);
        EXPECT_EQ(memcmp(received, form.data(), form.size()), 0);
        ::android::hardware::wire::ByteFormLayout layout;
        ASSERT_EQ(::android::hardware::wire::validateByteForm(received, form.size(), 0, &layout), OK);
        // The address in memory is what must be a multiple of 8, not the offset: bufferOffset
        // counts from the start of the byte form, which itself lies behind the status header.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(received + layout.bufferOffset) % 8, 0u);
    }
}

}  // namespace

namespace {

TEST(TransportSocket, SocketDirectoryMustBePrivate) {
    // A writable array, because mkdtemp replaces the X's in place.
    char base[] = "/tmp/hwbinder-dir-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string fresh = std::string(base) + "/sub/socket";
    // A client never creates the directory; the broker does, private.
    EXPECT_NE(prepareSocketDirectory(fresh, false), OK);
    ASSERT_EQ(prepareSocketDirectory(fresh, true), OK);
    struct stat st;
    ASSERT_EQ(stat((std::string(base) + "/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A directory others may write into is refused, to broker and client alike.
    ASSERT_EQ(chmod((std::string(base) + "/sub").c_str(), 0777), 0);
    EXPECT_EQ(prepareSocketDirectory(fresh, true), ::android::PERMISSION_DENIED);
    ::android::status_t error = OK;
    // Nothing listens at this path, so PERMISSION_DENIED shows that the directory is judged before
    // the outcome of a connection can matter.
    EXPECT_LT(connectToBroker(fresh, &error), 0);
    EXPECT_EQ(error, ::android::PERMISSION_DENIED);
    rmdir((std::string(base) + "/sub").c_str());
    rmdir(base);
}

// A directory that is not the user's own is refused to broker and client
// with a message naming it, saying why, and how to choose another.
TEST(TransportSocket, RefusedDirectoryIsNamedWithTheWayOut) {
    char base[] = "/tmp/hwbinder-dir-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string open = std::string(base) + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is cut down by the umask (0777 under 022 becomes 0755), so the open mode is set
    // by chmod.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string file = std::string(base) + "/file";
    // `::open` is needed because the local string `open` hides the function. The file then stands
    // where a socket path expects its directory.
    close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // Owned by another user: one made for uid 65534 when this is root, else
    // /tmp (root's).
    std::string foreign = "/tmp";
    // Giving a directory away takes root. Without root, /tmp serves, which others may also write
    // into, so the check for the owner has to be the one reported.
    if (geteuid() == 0) {
        foreign = std::string(base) + "/foreign";
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::string dir;
        const char* why;
    };
    const Case cases[] = {
        {foreign, "belongs to uid"},
        {open, "others may write into it"},
        {file, "not a directory"},
    };
    for (const Case& c : cases) {
        for (bool broker : {true, false}) {
            SCOPED_TRACE(c.dir + (broker ? " (broker)" : " (client)"));
            ::android::test::LogCapture log;
            const std::string socketPath = c.dir + "/socket";
            ::android::status_t error = OK;
            if (broker) {
                error = prepareSocketDirectory(socketPath, true);
            } else {
                EXPECT_LT(connectToBroker(socketPath, &error), 0);
            }
            EXPECT_EQ(error, ::android::PERMISSION_DENIED);
            // The directory is looked for with a colon after it, as in "/tmp:", followed by the
            // reason and the two environment variables that let the user choose another place.
            for (const std::string& text :
                 {c.dir + ":", std::string(c.why), std::string("HWBINDER_SOCKET"),
                  std::string("XDG_RUNTIME_DIR")}) {
                EXPECT_TRUE(log.contains(text)) << "missing: " << text;
            }
        }
    }
    // Removed only when this test made it; otherwise `foreign` is /tmp itself. The base directory
    // goes last, since rmdir needs it empty.
    if (geteuid() == 0) rmdir(foreign.c_str());
    unlink(file.c_str());
    rmdir(open.c_str());
    rmdir(base);
}

}  // namespace
