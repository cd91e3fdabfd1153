// Writing to and shutting one end of a channel (Channel.h).
#include "Channel.h"

#include <sys/socket.h>

namespace android {
namespace hardware {

using namespace ::android::hardware::transport;

status_t Channel::write(uint16_t type, const void* fixed, size_t fixedLen, const uint8_t* form,
                        size_t formLen, const int* fds, size_t fdCount) {
    if (fixedLen + formLen > kMaxFramePayload || fdCount > kMaxFdsPerFrame) return BAD_VALUE;
    status_t status;
    {
        std::lock_guard<std::mutex> guard(writeLock);
        status = writeFrame(fd.get(), type, fixed, fixedLen, form, formLen, fds, fdCount);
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
