// Writing to and shutting one end of a channel (Channel.h).
#include "Channel.h"

#include <sys/socket.h>
#include <sys/uio.h>

namespace android {
namespace hardware {

using namespace ::android::hardware::transport;

status_t Channel::write(uint16_t type, const void* fixed, size_t fixedLen, const uint8_t* form,
                        size_t formLen, const int* fds, size_t fdCount) {
    if (fixedLen + formLen > kMaxFramePayload || fdCount > kMaxFdsPerFrame) return BAD_VALUE;
    FrameHeader header{};
    header.magic = kFrameMagic;
    header.type = type;
    header.fdCount = static_cast<uint16_t>(fdCount);
    header.size = static_cast<uint32_t>(fixedLen + formLen);
    iovec iov[3];
    int count = 0;
    iov[count++] = iovec{&header, sizeof(header)};
    if (fixedLen > 0) iov[count++] = iovec{const_cast<void*>(fixed), fixedLen};
    if (formLen > 0) iov[count++] = iovec{const_cast<uint8_t*>(form), formLen};
    status_t status;
    {
        std::lock_guard<std::mutex> guard(writeLock);
        status = writeAllv(fd.get(), iov, count, fds, fdCount);
    }
    // A frame written in part leaves the stream unreadable: the channel ends.
    if (status != OK) shut();
    return status == BAD_VALUE ? BAD_VALUE : (status == OK ? OK : DEAD_OBJECT);
}

void Channel::shut() {
    if (fd.ok()) shutdown(fd.get(), SHUT_RDWR);
}

}  // namespace hardware
}  // namespace android
