// Valid requests of every own method of the package's eight interfaces, as
// byte forms, and an editor that turns them into malformed ones while
// keeping (or deliberately breaking) the byte form's structure.
//
// The forms come from the real proxies: each method is called on a proxy
// over a binder that only captures the request's byte form, so a change in
// a marshaller shows up here too. initCallback is the exception: its proxy
// starts the process's thread pool, which would connect to a broker, so its
// request is written with the same codec directly.
//
// Binders in a form: a null callback travels as KIND_NULL; the local
// callback of callbackForms() travels as KIND_LOCAL with id kLocalCallbackId
// (a receiver's translator decides what that names).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <hwbinder/Parcel.h>

#include "ParcelWire.h"

namespace fptest {

constexpr uint64_t kLocalCallbackId = 0;

struct RequestForm {
    std::string name;        // "IOrvaneFingerprintDaemon::testCmd"
    size_t interfaceIndex;   // 0..7, in the package's order (Daemon, its callback, Ext, ...)
    const char* descriptor;  // the interface's descriptor (the token)
    uint32_t code;
    uint32_t flags;          // what the proxy sends: 0 or FLAG_ONEWAY
    std::vector<uint8_t> bytes;
    bool oneway() const { return (flags & 1u) != 0; }
};

// One valid request for each of the 37 own methods, in interface and code
// order. Every vector argument holds at least one element.
std::vector<RequestForm> requestForms();
// initCallback of the four service interfaces with a local callback object.
std::vector<RequestForm> callbackForms();

// The interface names, by interface index.
const char* interfaceName(size_t index);

// A byte form taken apart: data stream, object table and the contents of
// every buffer object (by object index; empty for other objects). encode()
// puts it back together, placing the buffers one after the other in the
// buffer area and fixing every buffer object's offset and length and the
// header's sizes, so that edits of contents and of the object list keep the
// form well formed. Edits of what validation checks (lengths, parents) are
// made on the encoded bytes.
class EditableForm {
public:
    explicit EditableForm(const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> encode() const;

    std::vector<uint8_t> data;       // the data stream (a multiple of 4 bytes)
    std::vector<uint32_t> offsets;   // object offsets in the data stream
    std::vector<std::vector<uint8_t>> contents;  // buffer contents by object index
    uint32_t fdCount = 0;

    size_t objectCount() const { return offsets.size(); }
    uint32_t typeOf(size_t object) const;
    ::android::hardware::wire::BufferObject buffer(size_t object) const;
    void setBuffer(size_t object, const ::android::hardware::wire::BufferObject& obj);
    ::android::hardware::wire::BinderObject binder(size_t object) const;
    void setBinder(size_t object, const ::android::hardware::wire::BinderObject& obj);

    // Cuts the data stream to `size` bytes and drops the objects that no
    // longer fit (and with them every buffer that named them as parent).
    void truncateData(size_t size);
    // Removes object `object` from the table (its bytes stay in the stream
    // as plain data); later objects' parent indices are renumbered. A child
    // of the removed object must be removed first.
    void dropObject(size_t object);

    // Vectors: each top-level buffer of 16 bytes and the buffer embedded in
    // it at offset 0 right after it (header index, element index).
    struct Vector {
        size_t header;
        size_t elements;
    };
    std::vector<Vector> vectors() const;
    // The index of the first binder object, or -1.
    long firstBinder() const;

    // The element count stored in a vector header's contents.
    uint32_t count(const Vector& v) const;
    void setCount(const Vector& v, uint32_t count);
};

// Where object `object` of an encoded form starts (absolute offset).
size_t objectOffset(const std::vector<uint8_t>& bytes, size_t object);

}  // namespace fptest
