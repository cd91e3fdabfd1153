// Rebuilds a parcel from arbitrary bytes, as a receiving process does with
// what the transport hands it, then reads it back with every read operation
// in an order the input chooses (see ParcelFuzzInput.h for the format).
//
// Beyond the sanitizers' reports, the target aborts when the parcel breaks
// one of its promises:
//   - a failed read leaves the read position where it was;
//   - the position never passes the end of the data;
//   - every byte a successful read hands out lies in memory the parcel owns
//     (all of it is touched, so ASan sees a stray pointer);
//   - every descriptor of a native handle it hands out is open;
//   - a parcel it accepted can be sent on: its byte form is accepted again,
//     and sending the copy gives the same bytes;
//   - once the parcels are gone, no descriptor of theirs is left open.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <hwbinder/Parcel.h>

#include "FuzzTranslator.h"
#include "ParcelFuzzInput.h"

using android::OK;
using android::sp;
using android::status_t;
using android::hardware::hidl_array;
using android::hardware::hidl_handle;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::IBinder;
using android::hardware::Parcel;
using android::hardware::Status;

namespace {

// Aborting is what makes a broken promise count as a crash, so the fuzzer keeps the input that
// caused it. Being noreturn, it lets callers such as openFdCount go on without a path for the
// failed case.
[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "parcel_fuzzer: %s\n", what);
    abort();
}

// Two levels are needed to print a line number: the outer macro expands __LINE__ first and the
// inner one turns the result into text. With one level the message would hold the word __LINE__
// itself.
#define FUZZ_STR2(x) #x
#define FUZZ_STR(x) FUZZ_STR2(x)
// Unlike assert, this stays in builds with NDEBUG. That matters because several conditions make
// the call they check, as in checkResend. The do/while form makes it one statement, so it can
// follow an if without braces.
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) fail("check failed: " #cond " (line " FUZZ_STR(__LINE__) ")"); \
    } while (0)

// Copies `len` bytes out of `p`: ASan reports any of them that lies outside
// live memory.
void touch(const void* p, size_t len) {
    // An empty range may come with a null pointer, as an empty vector's data can, so it is let
    // through before the null check. It also keeps copy[0] and copy[len - 1] below within bounds.
    if (len == 0) return;
    CHECK(p != nullptr);
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + len);
    // The volatile store depends on the copied bytes, so the compiler cannot treat the copy as
    // having no effect.
    volatile uint8_t sink = 0;
    sink = sink ^ copy[0] ^ copy[len - 1];
    (void)sink;
}

// Null is accepted here because the nullable reads may give it; callers of the other reads check
// for it first. The fixed header is touched before its counts are used, and the counts are checked
// before they size anything: a negative one would become a huge size_t. With numFds 2 and numInts
// 3, five ints are touched and the first two must be open descriptors.
void touchHandle(const native_handle_t* h) {
    if (h == nullptr) return;
    touch(h, sizeof(native_handle_t));
    CHECK(h->numFds >= 0 && h->numInts >= 0);
    touch(h->data, sizeof(int) * (static_cast<size_t>(h->numFds) + h->numInts));
    for (int i = 0; i < h->numFds; ++i) CHECK(fcntl(h->data[i], F_GETFD) != -1);
}

// The result also counts the "." and ".." entries and the descriptor opendir itself holds. These
// are the same on each call, so two results can be compared, but one alone is not the number of
// open descriptors.
size_t openFdCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) fail("cannot list /proc/self/fd");
    size_t n = 0;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

// Runs one script against a parcel.
class Reader {
public:
    // The parcel is held by reference and must outlive the Reader. The script reader is copied, so
    // running the script moves only this object's own copy.
    Reader(const Parcel& parcel, fuzz::ScriptReader script) : mParcel(parcel), mScript(script) {}

    void run() {
        uint8_t op;
        // The modulo turns any byte into a valid operation. step() returns false only when the
        // script ends before an operation's arguments do; a parcel read that fails does not stop
        // the run, so later operations meet the parcel in the state the failure left.
        while (mScript.u8(&op)) {
            if (!step(static_cast<fuzz::ParcelOp>(op % fuzz::kOpCount))) return;
            CHECK(mParcel.dataPosition() <= mParcel.dataSize());
            // This comes after the check on the position because the subtraction is unsigned and
            // would wrap if the position were past the end.
            CHECK(mParcel.dataAvail() == mParcel.dataSize() - mParcel.dataPosition());
        }
    }

private:
    // A plain parcel read: on failure the position must not have moved.
    template <typename Fn>
    status_t plain(Fn fn) {
        // Wraps exactly one parcel call. Reads made of several calls, such as a header and then
        // its embedded data, may fail halfway with the position already moved, so only their first
        // step goes through here.
        const size_t before = mParcel.dataPosition();
        status_t err = fn();
        if (err != OK) CHECK(mParcel.dataPosition() == before);
        return err;
    }

    // The value read is dropped: any value is acceptable, and what is tested is the position after
    // a failure.
    template <typename T>
    void scalar(status_t (Parcel::*read)(T*) const) {
        T v;
        plain([&] { return (mParcel.*read)(&v); });
    }

    // Picks the parent for an embedded read. Bytes from 0x80 give a raw handle that need not name
    // any buffer, so 0x85 gives 5; lower bytes pick one kept from an earlier read, so 5 with three
    // kept handles gives mHandles[2]. With none kept, a low byte gives 0. False means only that
    // the script ran out.
    bool parent(size_t* handle) {
        uint8_t b;
        if (!mScript.u8(&b)) return false;
        if (b >= 0x80 || mHandles.empty()) {
            *handle = b >= 0x80 ? b - 0x80 : 0;
        } else {
            *handle = mHandles[b % mHandles.size()];
        }
        return true;
    }

    // Handles past the 64th are dropped, which bounds the list for long scripts. 64 also stays
    // within the 128 low byte values parent() uses as an index, so each kept handle can be picked.
    void keep(size_t handle) {
        if (mHandles.size() < 64) mHandles.push_back(handle);
    }

    // A top-level buffer holding one header of type T.
    template <typename T>
    const T* header(size_t* handle) {
        // The result points at memory of the parcel and is valid only while the parcel lives. Only
        // the header's own bytes are touched here; callers must not follow a pointer inside it
        // until readEmbeddedFromParcel has succeeded.
        const void* p = nullptr;
        status_t err = plain([&] { return mParcel.readBuffer(sizeof(T), handle, &p); });
        if (err != OK) return nullptr;
        touch(p, sizeof(T));
        keep(*handle);
        return static_cast<const T*>(p);
    }

    void touchString(const hidl_string& s) {
        // The terminator is included in the range, so it is known to be readable before the next
        // line looks at it.
        touch(s.c_str(), s.size() + 1);
        CHECK(s.c_str()[s.size()] == '\0');
    }

    template <typename T>
    const hidl_vec<T>* vec(size_t* childHandle) {
        // Two handles are involved: `handle` names the buffer with the vector's header, at offset
        // 0, and `childHandle` the buffer with its elements. Both are kept as parents for later
        // operations. Callers may use `childHandle` only when the result is not null.
        size_t handle;
        const hidl_vec<T>* v = header<hidl_vec<T>>(&handle);
        if (v == nullptr) return nullptr;
        if (readEmbeddedFromParcel(*v, mParcel, handle, 0, childHandle) != OK) return nullptr;
        touch(v->data(), v->size() * sizeof(T));
        keep(*childHandle);
        return v;
    }

    bool step(fuzz::ParcelOp op) {
        uint8_t u8;
        uint16_t size, offset;
        size_t handle, parentHandle;
        const void* p;
        const native_handle_t* nh;
        switch (op) {
            case fuzz::OP_INT8: scalar(&Parcel::readInt8); break;
            case fuzz::OP_UINT8: scalar(&Parcel::readUint8); break;
            case fuzz::OP_INT16: scalar(&Parcel::readInt16); break;
            case fuzz::OP_UINT16: scalar(&Parcel::readUint16); break;
            case fuzz::OP_INT32: scalar(&Parcel::readInt32); break;
            case fuzz::OP_UINT32: scalar(&Parcel::readUint32); break;
            case fuzz::OP_INT64: scalar(&Parcel::readInt64); break;
            case fuzz::OP_UINT64: scalar(&Parcel::readUint64); break;
            case fuzz::OP_FLOAT: scalar(&Parcel::readFloat); break;
            case fuzz::OP_DOUBLE: scalar(&Parcel::readDouble); break;
            case fuzz::OP_BOOL: scalar(&Parcel::readBool); break;
            case fuzz::OP_CSTRING: {
                // Failure is reported here by a null pointer and not by a status, so plain() does
                // not fit and its position check is repeated by hand.
                const size_t before = mParcel.dataPosition();
                const char* s = mParcel.readCString();
                if (s == nullptr) {
                    CHECK(mParcel.dataPosition() == before);
                } else {
                    touch(s, strlen(s) + 1);
                }
                break;
            }
            case fuzz::OP_STRING: {
                std::string s;
                plain([&] { return mParcel.readString(&s); });
                break;
            }
            case fuzz::OP_READ: {
                if (!mScript.u8(&u8)) return false;
                // The length is one byte, at most 255, so it fits this buffer without a check.
                uint8_t out[256];
                plain([&] { return mParcel.read(out, u8); });
                break;
            }
            case fuzz::OP_SET_POSITION:
                if (!mScript.u16(&offset)) return false;
                // The offset is passed on unchecked, up to 65535 and often past the end of the
                // data; run() then checks that the position is still within it.
                mParcel.setDataPosition(offset);
                break;
            case fuzz::OP_ENFORCE_INTERFACE:
                mParcel.enforceInterface("android.hidl.base@1.0::IBase");
                break;
            case fuzz::OP_STRONG_BINDER:
            case fuzz::OP_NULLABLE_BINDER: {
                sp<IBinder> b;
                status_t err = plain([&] {
                    return op == fuzz::OP_STRONG_BINDER ? mParcel.readStrongBinder(&b)
                                                        : mParcel.readNullableStrongBinder(&b);
                });
                if (err == OK && op == fuzz::OP_STRONG_BINDER) CHECK(b != nullptr);
                break;
            }
            case fuzz::OP_BUFFER:
            case fuzz::OP_NULLABLE_BUFFER: {
                if (!mScript.u16(&size)) return false;
                // Cleared before the read because a nullable read may succeed without a buffer,
                // and the checks below tell the two cases apart by this pointer.
                p = nullptr;
                status_t err = plain([&] {
                    return op == fuzz::OP_BUFFER ? mParcel.readBuffer(size, &handle, &p)
                                                 : mParcel.readNullableBuffer(size, &handle, &p);
                });
                if (err == OK) {
                    if (op == fuzz::OP_BUFFER) CHECK(p != nullptr);
                    // The size touched is the one the script asked for, not one the parcel
                    // reports, so a read that accepts a buffer shorter than the request shows up
                    // under ASan.
                    if (p != nullptr) touch(p, size);
                    keep(handle);
                }
                break;
            }
            case fuzz::OP_EMBEDDED_BUFFER:
            case fuzz::OP_NULLABLE_EMBEDDED_BUFFER: {
                // The order of these calls is the order of the arguments in the script: size,
                // parent, offset. The parent byte is resolved against the handles kept so far, so
                // the same byte can mean another buffer later in the script.
                if (!mScript.u16(&size) || !parent(&parentHandle) || !mScript.u16(&offset))
                    return false;
                p = nullptr;
                status_t err = plain([&] {
                    return op == fuzz::OP_EMBEDDED_BUFFER
                                   ? mParcel.readEmbeddedBuffer(size, &handle, parentHandle,
                                                                offset, &p)
                                   : mParcel.readNullableEmbeddedBuffer(size, &handle,
                                                                        parentHandle, offset, &p);
                });
                if (err == OK) {
                    if (op == fuzz::OP_EMBEDDED_BUFFER) CHECK(p != nullptr);
                    if (p != nullptr) touch(p, size);
                    // An embedded buffer can itself become a parent, which lets a script build
                    // chains of nested buffers.
                    keep(handle);
                }
                break;
            }
            case fuzz::OP_NATIVE_HANDLE:
            case fuzz::OP_NULLABLE_NATIVE_HANDLE: {
                nh = nullptr;
                status_t err = plain([&] {
                    return op == fuzz::OP_NATIVE_HANDLE
                                   ? mParcel.readNativeHandleNoDup(&nh)
                                   : mParcel.readNullableNativeHandleNoDup(&nh);
                });
                if (err == OK) {
                    if (op == fuzz::OP_NATIVE_HANDLE) CHECK(nh != nullptr);
                    // The handle still belongs to the parcel, so its descriptors are checked but
                    // not closed. Closing them here would break the resend and the descriptor
                    // count at the end.
                    touchHandle(nh);
                }
                break;
            }
            case fuzz::OP_EMBEDDED_NATIVE_HANDLE:
            case fuzz::OP_NULLABLE_EMBEDDED_NATIVE_HANDLE: {
                if (!parent(&parentHandle) || !mScript.u16(&offset)) return false;
                nh = nullptr;
                status_t err = plain([&] {
                    return op == fuzz::OP_EMBEDDED_NATIVE_HANDLE
                                   ? mParcel.readEmbeddedNativeHandle(parentHandle, offset, &nh)
                                   : mParcel.readNullableEmbeddedNativeHandle(parentHandle,
                                                                              offset, &nh);
                });
                if (err == OK) {
                    if (op == fuzz::OP_EMBEDDED_NATIVE_HANDLE) CHECK(nh != nullptr);
                    touchHandle(nh);
                }
                break;
            }
            case fuzz::OP_STATUS: {
                Status status;
                // A status is read in more than one step, so it is not held to the rule about the
                // position after a failure. Building its description makes the text that was read
                // get used.
                if (readFromParcel(&status, mParcel) == OK) {
                    std::string text = status.description();
                    touch(text.data(), text.size());
                }
                break;
            }
            case fuzz::OP_HIDL_STRING: {
                const hidl_string* s = header<hidl_string>(&handle);
                if (s != nullptr && readEmbeddedFromParcel(*s, mParcel, handle, 0) == OK) {
                    touchString(*s);
                }
                break;
            }
            case fuzz::OP_VEC_UINT8: vec<uint8_t>(&handle); break;
            case fuzz::OP_VEC_INT32: vec<int32_t>(&handle); break;
            case fuzz::OP_VEC_HASH: vec<hidl_array<uint8_t, 32>>(&handle); break;
            case fuzz::OP_VEC_STRING: {
                const hidl_vec<hidl_string>* v = vec<hidl_string>(&handle);
                if (v == nullptr) break;
                // After vec() `handle` names the buffer of elements, the parent of each string's
                // characters. Each offset is that of the string's header in it: with headers of 16
                // bytes, element 2 is at 32. The first failure ends the loop, and only strings
                // whose embedded read succeeded are followed.
                for (size_t i = 0; i < v->size(); ++i) {
                    if (readEmbeddedFromParcel((*v)[i], mParcel, handle,
                                               i * sizeof(hidl_string)) != OK) {
                        break;
                    }
                    touchString((*v)[i]);
                }
                break;
            }
            case fuzz::OP_HIDL_HANDLE: {
                const hidl_handle* h = header<hidl_handle>(&handle);
                if (h != nullptr && readEmbeddedFromParcel(*h, mParcel, handle, 0) == OK) {
                    touchHandle(h->getNativeHandle());
                }
                break;
            }
            // The modulo in run() never gives this value. Naming it instead of using a default
            // lets the compiler warn when a new operation has no case.
            case fuzz::kOpCount:
                break;
        }
        return true;
    }

    const Parcel& mParcel;
    fuzz::ScriptReader mScript;
    std::vector<size_t> mHandles;
};

// These are real descriptors, so the open check in touchHandle and the count at the end have
// something to find. The caller owns them until it hands them to a parcel.
std::vector<int> openFds(size_t n) {
    std::vector<int> fds;
    for (size_t i = 0; i < n; ++i) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail("cannot open /dev/null");
        fds.push_back(fd);
    }
    return fds;
}

// The copy needs descriptors of its own: the first parcel keeps its own, and two parcels holding
// the same numbers would close them twice.
std::vector<int> dupAll(const std::vector<int>& fds) {
    std::vector<int> out;
    for (int fd : fds) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        CHECK(copy >= 0);
        out.push_back(copy);
    }
    return out;
}

// A parcel that was accepted must be sendable again, and what is sent must be
// a fixed point: received and sent once more, it gives the same bytes.
void checkResend(const Parcel& parcel) {
    fuzz::FuzzTranslator translator;
    std::vector<uint8_t> bytes;
    // appendByteForm only lends these descriptors. Nothing here closes them, and the count at the
    // end of the input relies on the parcel doing so.
    std::vector<int> fds;
    CHECK(parcel.appendByteForm(&bytes, &fds, &translator) == OK);
    CHECK(bytes.size() <= Parcel::kMaxByteFormSize);

    Parcel copy;
    CHECK(copy.setFromByteForm(bytes.data(), bytes.size(), dupAll(fds), &translator) == OK);
    CHECK(copy.dataSize() == parcel.dataSize());
    CHECK(copy.objectsCount() == parcel.objectsCount());
    std::vector<uint8_t> again;
    std::vector<int> againFds;
    CHECK(copy.appendByteForm(&again, &againFds, &translator) == OK);
    CHECK(again == bytes);
    // Only the number is compared, since the copy holds duplicates whose descriptor numbers differ
    // from the first parcel's.
    CHECK(againFds.size() == fds.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < fuzz::kInputHeaderSize) return 0;
    uint16_t scriptLen;
    memcpy(&scriptLen, data, sizeof(scriptLen));
    // The first two bytes are the script's length in the machine's byte order, and the third gives
    // the number of descriptors, from 0 to kMaxInputFds - 1. The size check above has to come
    // before these reads.
    const size_t fdCount = data[2] % fuzz::kMaxInputFds;
    data += fuzz::kInputHeaderSize;
    size -= fuzz::kInputHeaderSize;
    // A length beyond the input is cut down instead of refused, so mutated inputs still run: 500
    // with 40 bytes left becomes 40, and the byte form is then empty.
    if (scriptLen > size) scriptLen = static_cast<uint16_t>(size);
    const uint8_t* script = data;
    const uint8_t* form = data + scriptLen;
    const size_t formSize = size - scriptLen;

    const size_t fdsBefore = openFdCount();
    {
        fuzz::FuzzTranslator translator;
        Parcel parcel;
        // The descriptors are handed over whatever the outcome. A refused form must release them
        // too, which the count after this block checks.
        status_t err = parcel.setFromByteForm(form, formSize, openFds(fdCount), &translator);
        if (err != OK) {
            // Refused: the parcel is left empty (and usable).
            CHECK(parcel.dataSize() == 0 && parcel.objectsCount() == 0);
            CHECK(parcel.writeInt32(1) == OK);
        } else {
            // The script runs first, so the resend also shows that reading, wherever it left the
            // position, did not spoil what the parcel can send.
            Reader(parcel, fuzz::ScriptReader(script, scriptLen)).run();
            checkResend(parcel);
        }
    }
    // The block above ends before this so that the parcel and the translator are destroyed by now.
    // Equality catches both a descriptor left open and one closed that was not the parcel's.
    CHECK(openFdCount() == fdsBefore);
    return 0;
}
