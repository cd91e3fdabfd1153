/*
 * Supports tests that hand over a parcel either in memory or through its byte form. crossOver
 * flattens the source, duplicates its descriptors and rebuilds the target, with one translator
 * turning binders into kind and id and back. ParcelPathTest picks the route from the test
 * parameter, and FormMap locates the parts of a byte form.
 */
#include "ParcelTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "ParcelWire.h"

namespace android {
namespace hardware {
namespace test {

std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

size_t openFdCount() {
    size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

std::vector<int> dupFds(const std::vector<int>& fds) {
    std::vector<int> dups;
    // A failed duplication puts -1 in the list, keeping the positions aligned with the input.
    for (int fd : fds) dups.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return dups;
}

int newFd() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    close(p[1]);
    return p[0];
}

// A binder already in the table keeps its kind and id; an unknown one is added as KIND_LOCAL under
// the next free id, so unflattenBinder can find it later.
status_t TableTranslator::flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) {
    for (const Entry& e : mEntries) {
        if (e.binder == binder) {
            *kind = e.kind;
            *id = e.id;
            return OK;
        }
    }
    *kind = KIND_LOCAL;
    *id = mNextId;
    add(KIND_LOCAL, *id, binder);
    return OK;
}

status_t TableTranslator::unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) {
    for (const Entry& e : mEntries) {
        if (e.kind == kind && e.id == id) {
            *out = e.binder;
            return OK;
        }
    }
    return NAME_NOT_FOUND;
}

void TableTranslator::add(uint32_t kind, uint64_t id, const sp<IBinder>& binder) {
    mEntries.push_back(Entry{kind, id, binder});
    // Keeps mNextId above every id added: after id 7 the next is at least 8.
    if (id >= mNextId) mNextId = id + 1;
}

status_t crossOver(const Parcel& from, Parcel* to, BinderTranslator* translator,
                   std::vector<uint8_t>* bytes) {
    std::vector<uint8_t> form;
    std::vector<int> fds;
    status_t err = from.appendByteForm(&form, &fds, translator);
    if (err != OK) return err;
    err = to->setFromByteForm(form.data(), form.size(), dupFds(fds), translator);
    if (bytes != nullptr) *bytes = std::move(form);
    return err;
}

FormMap::FormMap(const std::vector<uint8_t>& bytes) {
    const auto header = getAt<wire::ParcelHeader>(bytes, 0);
    dataOffset = sizeof(wire::ParcelHeader);
    tableOffset = dataOffset + header.dataSize;
    // The table has 4 bytes per object and is padded to a multiple of 8: 3 objects take 12 bytes,
    // rounded up to 16.
    bufferOffset = tableOffset + ((header.objectCount * 4 + 7) & ~size_t{7});
    for (size_t i = 0; i < header.objectCount; ++i) {
        objects.push_back(dataOffset + getAt<uint32_t>(bytes, tableOffset + 4 * i));
    }
}

std::string pathName(const testing::TestParamInfo<Path>& info) {
    return info.param == Path::InMemory ? "InMemory" : "ByteForm";
}

const Parcel& ParcelPathTest::deliver(Parcel& written) {
    if (GetParam() == Path::InMemory) {
        // Writing left the position at the end, so reading has to start over.
        written.setDataPosition(0);
        return written;
    }
    EXPECT_EQ(OK, crossOver(written, &mReceived, &mTranslator));
    return mReceived;
}

}  // namespace test
}  // namespace hardware
}  // namespace android
