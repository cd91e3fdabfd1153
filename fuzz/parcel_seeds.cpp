// Writes the parcel fuzz target's seeds into the directory given as the only
// argument: parcels of the shapes that requests and replies take (plain
// values, interface token and status, strings, vectors, nested vectors, hash
// chains, native handles, binders, null buffers), each in its byte form with
// a read script that reads it back the way a stub or proxy would. The fuzzer
// mutates from there.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <hwbinder/Parcel.h>

#include "FuzzTranslator.h"
#include "ParcelFuzzInput.h"

using android::OK;
using android::status_t;
using android::hardware::BinderTranslator;
using android::hardware::hidl_array;
using android::hardware::hidl_handle;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::Parcel;
using android::hardware::Status;
using fuzz::InputWriter;

namespace {

const char* gDir;
int gFailures = 0;

void check(status_t err, const char* what) {
    if (err != OK) {
        fprintf(stderr, "parcel_seeds: %s failed: %d\n", what, err);
        ++gFailures;
    }
}

void save(const char* name, const Parcel& parcel, const InputWriter& script) {
    fuzz::FuzzTranslator translator;
    std::vector<uint8_t> form;
    std::vector<int> fds;
    check(parcel.appendByteForm(&form, &fds, &translator), name);
    std::vector<uint8_t> input = script.finish(form, static_cast<uint8_t>(fds.size()));
    std::string path = std::string(gDir) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(input.data(), 1, input.size(), f) != input.size()) {
        fprintf(stderr, "parcel_seeds: cannot write %s\n", path.c_str());
        ++gFailures;
    }
    if (f != nullptr) fclose(f);
}

// A vector as a top-level header buffer with its elements embedded in it;
// returns the elements' buffer handle (for strings nested in them). The
// parcel refers to `vec` without copying it: it must outlive the parcel.
template <typename T>
size_t writeVec(Parcel* p, const hidl_vec<T>& vec) {
    size_t handle = 0, child = 0;
    check(p->writeBuffer(&vec, sizeof(vec), &handle), "vec header");
    check(writeEmbeddedToParcel(vec, p, handle, 0, &child), "vec elements");
    return child;
}

void writeStringVec(Parcel* p, const hidl_vec<hidl_string>& vec) {
    const size_t child = writeVec(p, vec);
    for (size_t i = 0; i < vec.size(); ++i) {
        check(writeEmbeddedToParcel(vec[i], p, child, i * sizeof(hidl_string)), "vec string");
    }
}

// A string as a top-level header buffer with its characters embedded in it.
void writeString(Parcel* p, const hidl_string& str) {
    size_t handle = 0;
    check(p->writeBuffer(&str, sizeof(str), &handle), "string header");
    check(writeEmbeddedToParcel(str, p, handle, 0), "string chars");
}

void plainValues() {
    Parcel p;
    InputWriter s;
    check(p.writeInt8(-2), "int8");
    s.op(fuzz::OP_INT8);
    check(p.writeUint8(0xfe), "uint8");
    s.op(fuzz::OP_UINT8);
    check(p.writeInt16(-300), "int16");
    s.op(fuzz::OP_INT16);
    check(p.writeUint16(0xfffe), "uint16");
    s.op(fuzz::OP_UINT16);
    check(p.writeInt32(-70000), "int32");
    s.op(fuzz::OP_INT32);
    check(p.writeUint32(0xfffffffe), "uint32");
    s.op(fuzz::OP_UINT32);
    check(p.writeInt64(-(1LL << 40)), "int64");
    s.op(fuzz::OP_INT64);
    check(p.writeUint64(~0ULL), "uint64");
    s.op(fuzz::OP_UINT64);
    check(p.writeFloat(1.5f), "float");
    s.op(fuzz::OP_FLOAT);
    check(p.writeDouble(-2.25), "double");
    s.op(fuzz::OP_DOUBLE);
    check(p.writeBool(true), "bool");
    s.op(fuzz::OP_BOOL);
    check(p.writeCString("a C string"), "cstring");
    s.op(fuzz::OP_CSTRING);
    check(p.writeString(std::string("with\0NUL", 8)), "string");
    s.op(fuzz::OP_STRING);
    const uint8_t raw[6] = {1, 2, 3, 4, 5, 6};
    check(p.write(raw, sizeof(raw)), "write");
    s.op(fuzz::OP_READ).u8(sizeof(raw));
    // Back to the start and once more through the first values.
    s.op(fuzz::OP_SET_POSITION).u16(0).op(fuzz::OP_INT32).op(fuzz::OP_INT64);
    save("plain-values", p, s);
}

void requestWithVector() {
    // A request as a proxy writes it: token, command, byte vector.
    Parcel p;
    InputWriter s;
    check(p.writeInterfaceToken("android.hidl.base@1.0::IBase"), "token");
    s.op(fuzz::OP_ENFORCE_INTERFACE);
    check(p.writeInt32(7), "command");
    s.op(fuzz::OP_INT32);
    const hidl_vec<uint8_t> bytes{0xde, 0xad, 0xbe, 0xef, 0x01};
    writeVec(&p, bytes);
    s.op(fuzz::OP_VEC_UINT8);
    save("request-vec-uint8", p, s);
}

void replies() {
    {
        Parcel p;
        InputWriter s;
        check(writeToParcel(Status::ok(), &p), "ok status");
        s.op(fuzz::OP_STATUS);
        check(p.writeInt32(42), "result");
        s.op(fuzz::OP_INT32);
        save("reply-ok-int32", p, s);
    }
    {
        Parcel p;
        InputWriter s;
        check(writeToParcel(Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT, "bad command"),
                            &p),
              "error status");
        s.op(fuzz::OP_STATUS);
        save("reply-exception", p, s);
    }
    {
        Parcel p;
        InputWriter s;
        check(writeToParcel(Status::fromStatusT(android::DEAD_OBJECT), &p), "transport status");
        s.op(fuzz::OP_STATUS);
        save("reply-transport-error", p, s);
    }
    {
        // An int32 vector result.
        Parcel p;
        InputWriter s;
        check(writeToParcel(Status::ok(), &p), "ok status");
        s.op(fuzz::OP_STATUS);
        const hidl_vec<int32_t> ids{1, -2, 3, 0x7fffffff};
        writeVec(&p, ids);
        s.op(fuzz::OP_VEC_INT32);
        save("reply-vec-int32", p, s);
    }
}

void strings() {
    {
        Parcel p;
        InputWriter s;
        const hidl_string name("default");
        writeString(&p, name);
        s.op(fuzz::OP_HIDL_STRING);
        save("hidl-string", p, s);
    }
    {
        // An interface chain.
        Parcel p;
        InputWriter s;
        const hidl_vec<hidl_string> chain{"vendor.example@1.0::IFoo",
                                          "android.hidl.base@1.0::IBase", ""};
        writeStringVec(&p, chain);
        s.op(fuzz::OP_VEC_STRING);
        save("vec-hidl-string", p, s);
    }
    {
        // A hash chain: two 32-byte hashes.
        Parcel p;
        InputWriter s;
        hidl_vec<hidl_array<uint8_t, 32>> hashes(2);
        for (size_t i = 0; i < 32; ++i) {
            hashes[0][i] = static_cast<uint8_t>(i);
            hashes[1][i] = static_cast<uint8_t>(0xff - i);
        }
        writeVec(&p, hashes);
        s.op(fuzz::OP_VEC_HASH);
        save("vec-hash", p, s);
    }
    {
        // Raw buffer reads of a string: header, then characters by handle.
        Parcel p;
        InputWriter s;
        const hidl_string text("raw");
        writeString(&p, text);
        s.op(fuzz::OP_BUFFER).u16(sizeof(hidl_string));
        s.op(fuzz::OP_EMBEDDED_BUFFER).u16(4).readHandle(0).u16(hidl_string::kOffsetOfBuffer);
        save("raw-buffers", p, s);
    }
}

void handles() {
    int fds[2] = {open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_RDONLY | O_CLOEXEC)};
    native_handle_t* nh = native_handle_create(2, 3);
    nh->data[0] = fds[0];
    nh->data[1] = fds[1];
    nh->data[2] = 10;
    nh->data[3] = 20;
    nh->data[4] = 30;
    {
        Parcel p;
        InputWriter s;
        check(p.writeNativeHandleNoDup(nh), "native handle");
        s.op(fuzz::OP_NATIVE_HANDLE);
        check(p.writeNativeHandleNoDup(nullptr), "null native handle");
        s.op(fuzz::OP_NULLABLE_NATIVE_HANDLE);
        save("native-handles", p, s);
    }
    {
        // A debug request: a hidl_handle and an options vector.
        Parcel p;
        InputWriter s;
        hidl_handle h(nh);
        size_t handle;
        check(p.writeBuffer(&h, sizeof(h), &handle), "handle header");
        check(writeEmbeddedToParcel(h, &p, handle, 0), "embedded handle");
        s.op(fuzz::OP_HIDL_HANDLE);
        const hidl_vec<hidl_string> options{"--all"};
        writeStringVec(&p, options);
        s.op(fuzz::OP_VEC_STRING);
        save("debug-request", p, s);
    }
    native_handle_close(nh);
    native_handle_delete(nh);
}

void binders() {
    Parcel p;
    InputWriter s;
    check(p.writeStrongBinder(nullptr), "null binder");
    s.op(fuzz::OP_NULLABLE_BINDER);
    check(p.writeStrongBinder(fuzz::FuzzTranslator::known(BinderTranslator::KIND_LOCAL, 1)),
          "local binder");
    s.op(fuzz::OP_STRONG_BINDER);
    check(p.writeStrongBinder(fuzz::FuzzTranslator::known(BinderTranslator::KIND_HANDLE, 3)),
          "handle binder");
    s.op(fuzz::OP_STRONG_BINDER);
    check(p.writeInt32(5), "after binders");
    s.op(fuzz::OP_INT32);
    save("binders", p, s);
}

void nullBuffers() {
    Parcel p;
    InputWriter s;
    size_t handle;
    check(p.writeBuffer(nullptr, 0, &handle), "null buffer");
    s.op(fuzz::OP_NULLABLE_BUFFER).u16(0);
    const hidl_vec<uint8_t> empty;
    writeVec(&p, empty);
    s.op(fuzz::OP_VEC_UINT8);
    save("null-buffers", p, s);
}

void empty() {
    Parcel p;
    InputWriter s;
    s.op(fuzz::OP_INT32);
    save("empty", p, s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    gDir = argv[1];
    plainValues();
    requestWithVector();
    replies();
    strings();
    handles();
    binders();
    nullBuffers();
    empty();
    return gFailures == 0 ? 0 : 1;
}
