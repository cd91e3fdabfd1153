// Helpers for tests of parcels, their byte form and binders.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {
namespace test {

// Lower-case hex of `bytes`, no separators.
std::string toHex(const std::vector<uint8_t>& bytes);

// How many descriptors this process has open (/proc/self/fd).
size_t openFdCount();

// Fresh duplicates of `fds` (what SCM_RIGHTS would hand a receiver).
std::vector<int> dupFds(const std::vector<int>& fds);

// A descriptor of a new pipe's read end (the write end is closed).
int newFd();

// Names binders by a table, the way a transport does: flattening a binder it
// has seen gives its name again, a new one becomes (KIND_LOCAL, next id);
// unflattening a name it does not know is refused with NAME_NOT_FOUND.
class TableTranslator : public BinderTranslator {
public:
    status_t flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) override;
    status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) override;
    // Makes (kind, id) stand for `binder`.
    void add(uint32_t kind, uint64_t id, const sp<IBinder>& binder);

private:
    struct Entry {
        uint32_t kind;
        uint64_t id;
        sp<IBinder> binder;
    };
    std::vector<Entry> mEntries;
    uint64_t mNextId = 1;
};

// `from` turned into its byte form and rebuilt into `to`, with duplicated
// descriptors; `bytes` (when given) receives the byte form.
status_t crossOver(const Parcel& from, Parcel* to, BinderTranslator* translator,
                   std::vector<uint8_t>* bytes = nullptr);

// Typed access to a byte form by offset (it need not be aligned).
template <typename T>
T getAt(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}
template <typename T>
void setAt(std::vector<uint8_t>* bytes, size_t offset, const T& value) {
    memcpy(bytes->data() + offset, &value, sizeof(T));
}

// Where the parts and objects of a well-formed byte form are.
struct FormMap {
    explicit FormMap(const std::vector<uint8_t>& bytes);
    size_t dataOffset;
    size_t tableOffset;
    size_t bufferOffset;
    std::vector<size_t> objects;  // absolute offset of each object
    size_t tableEntry(size_t index) const { return tableOffset + 4 * index; }
};

// Runs a test on the parcel as written and on its copy rebuilt from the byte
// form (INSTANTIATE_TEST_SUITE_P(Paths, Fixture, kPaths, pathName)): both must
// read the same.
enum class Path { InMemory, ByteForm };
const auto kPaths = testing::Values(Path::InMemory, Path::ByteForm);
std::string pathName(const testing::TestParamInfo<Path>& info);

class ParcelPathTest : public testing::TestWithParam<Path> {
protected:
    // The parcel a reader sees: `written` rewound, or the rebuilt copy.
    const Parcel& deliver(Parcel& written);
    // Whether what is read lives in a received parcel's own copies.
    bool received() const { return GetParam() == Path::ByteForm; }

    TableTranslator mTranslator;
    Parcel mReceived;
};

// A hidl_vec as it travels: its header as a buffer, its elements embedded.
template <typename T>
status_t writeVec(const hidl_vec<T>& vec, Parcel* p, size_t* elements = nullptr) {
    size_t header, child;
    status_t err = p->writeBuffer(&vec, sizeof(vec), &header);
    if (err != OK) return err;
    return writeEmbeddedToParcel(vec, p, header, 0, elements != nullptr ? elements : &child);
}

template <typename T>
status_t readVec(const Parcel& p, const hidl_vec<T>** out, size_t* elements = nullptr) {
    size_t header, child;
    const void* ptr;
    status_t err = p.readBuffer(sizeof(hidl_vec<T>), &header, &ptr);
    if (err != OK) return err;
    *out = static_cast<const hidl_vec<T>*>(ptr);
    return readEmbeddedFromParcel(**out, p, header, 0, elements != nullptr ? elements : &child);
}

// True when a received header refers to its elements right behind itself,
// inside the parcel's copy of the buffers.
template <typename T>
bool pointsIntoItsParcel(const hidl_vec<T>* header) {
    return reinterpret_cast<const uint8_t*>(header->data()) ==
           reinterpret_cast<const uint8_t*>(header) + sizeof(*header);
}

}  // namespace test
}  // namespace hardware
}  // namespace android
