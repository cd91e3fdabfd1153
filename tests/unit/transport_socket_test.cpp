// The transport's socket plumbing: the frame reader and writer over a
// socketpair (frames split at every byte offset, descriptors beside them,
// malformed headers) and the private socket directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TransportSocket.h"
#include "TransportWire.h"

using namespace ::android::hardware::transport;
using ::android::OK;

namespace {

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

std::vector<uint8_t> frameBytes(uint16_t type, const std::vector<uint8_t>& payload, uint16_t fds = 0) {
    FrameHeader h{};
    h.magic = kFrameMagic;
    h.type = type;
    h.size = static_cast<uint32_t>(payload.size());
    h.fdCount = fds;
    std::vector<uint8_t> out(sizeof(h) + payload.size());
    memcpy(out.data(), &h, sizeof(h));
    if (!payload.empty()) memcpy(out.data() + sizeof(h), payload.data(), payload.size());
    return out;
}

TEST(TransportFrame, ReassemblesFramesSplitAtEveryOffset) {
    std::vector<uint8_t> payload(40);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> bytes = frameBytes(FRAME_TRANSACTION, payload);
    // Two frames back to back: the reader must not run into the second.
    std::vector<uint8_t> two(bytes.size() * 2);
    memcpy(two.data(), bytes.data(), bytes.size());
    memcpy(two.data() + bytes.size(), bytes.data(), bytes.size());
    for (size_t split = 1; split < two.size(); split++) {
        SCOPED_TRACE(split);
        Pair p;
        int flags = fcntl(p.b.get(), F_GETFL);
        fcntl(p.b.get(), F_SETFL, flags | O_NONBLOCK);
        FrameReader reader;
        ASSERT_EQ(write(p.a.get(), two.data(), split), static_cast<ssize_t>(split));
        std::vector<Frame> got;
        for (;;) {
            FrameReader::Result r = reader.read(p.b.get());
            if (r != FrameReader::FRAME_READY) {
                ASSERT_EQ(r, FrameReader::WOULD_BLOCK_);
                break;
            }
            got.push_back(reader.take());
        }
        ASSERT_EQ(write(p.a.get(), two.data() + split, two.size() - split),
                  static_cast<ssize_t>(two.size() - split));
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
    close(pipeFds[0]);
    close(pipeFds[1]);
}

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
        ASSERT_EQ(write(p.a.get(), &c.header, sizeof(c.header)), static_cast<ssize_t>(sizeof(c.header)));
        Frame f;
        EXPECT_EQ(readFrame(p.b.get(), &f), ::android::BAD_VALUE);
    }
    // Descriptors promised but not sent.
    Pair p;
    std::vector<uint8_t> bytes = frameBytes(FRAME_REPLY, std::vector<uint8_t>(8), 2);
    ASSERT_EQ(write(p.a.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Frame f;
    EXPECT_EQ(readFrame(p.b.get(), &f), ::android::BAD_VALUE);
}

TEST(TransportFrame, EndOfStreamIsDeadObject) {
    Pair p;
    std::vector<uint8_t> bytes = frameBytes(FRAME_REPLY, std::vector<uint8_t>(8));
    ASSERT_EQ(write(p.a.get(), bytes.data(), 10), 10);  // cut inside the header
    p.a.reset();
    Frame f;
    EXPECT_EQ(readFrame(p.b.get(), &f), ::android::DEAD_OBJECT);
}

}  // namespace

namespace {

TEST(TransportSocket, SocketDirectoryMustBePrivate) {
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
    EXPECT_LT(connectToBroker(fresh, &error), 0);
    EXPECT_EQ(error, ::android::PERMISSION_DENIED);
    rmdir((std::string(base) + "/sub").c_str());
    rmdir(base);
}

}  // namespace
