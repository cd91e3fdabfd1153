// Implements the string and handle holders that HIDL calls pass around, and the switch for
// instrumentation. Both holders either own what they point to or merely borrow it, and a flag next
// to the pointer records which. Copying makes an owned duplicate, while moving passes pointer and
// flag on together and leaves the source empty. Old contents are released before new ones are
// stored, and only if owned. The non-default constructors of both holders run the default one
// first, so the shared helpers start from a valid empty state.
#define LOG_TAG "HidlSupport"

#include <hidl/HidlSupport.h>

#include <cutils/properties.h>


namespace android {
namespace hardware {

namespace {
// Gives default and cleared strings a valid, terminated c_str() without an allocation. It is
// static storage and must never reach delete[].
const char* const kEmptyString = "";
}  // namespace

const size_t hidl_string::kOffsetOfBuffer = 0;

hidl_string::hidl_string() : mBuffer(kEmptyString), mSize(0), mOwnsBuffer(false), mPad{0, 0, 0} {}

hidl_string::~hidl_string() {
    clear();
}

// A null pointer gives an empty string, as strlen must not be called on it.
hidl_string::hidl_string(const char* s) : hidl_string() {
    if (s == nullptr) return;
    copyFrom(s, strlen(s));
}

// The length is trusted over any terminator, so zero bytes inside the data are kept. `s` must have
// `length` readable bytes.
hidl_string::hidl_string(const char* s, size_t length) : hidl_string() {
    copyFrom(s, length);
}

hidl_string::hidl_string(const hidl_string& other) : hidl_string() {
    copyFrom(other.c_str(), other.size());
}

hidl_string::hidl_string(const std::string& s) : hidl_string() {
    copyFrom(s.c_str(), s.size());
}

hidl_string::hidl_string(hidl_string&& other) noexcept : hidl_string() {
    moveFrom(std::move(other));
}

hidl_string& hidl_string::operator=(hidl_string&& other) noexcept {
    // On self-assignment clear() would free the very buffer that is about to be taken over.
    if (this != &other) {
        clear();
        moveFrom(std::move(other));
    }
    return *this;
}

hidl_string& hidl_string::operator=(const hidl_string& other) {
    if (this != &other) {
        clear();
        copyFrom(other.c_str(), other.size());
    }
    return *this;
}

hidl_string& hidl_string::operator=(const char* s) {
    // `s` may point into this string's own buffer: copy before releasing it.
    hidl_string copy(s);
    *this = std::move(copy);
    return *this;
}

hidl_string& hidl_string::operator=(const std::string& s) {
    // A std::string has storage of its own, so clearing first is fine here, unlike in the `const
    // char*` overload.
    clear();
    copyFrom(s.c_str(), s.size());
    return *this;
}

hidl_string::operator std::string() const {
    return std::string(mBuffer, mSize);
}

void hidl_string::copyFrom(const char* data, size_t size) {
    // The caller has cleared this string.
    LOG_ALWAYS_FATAL_IF(size >= UINT32_MAX, "string size can't exceed 2^32 bytes: %zu", size);
    // One extra byte holds the terminator: "abc" has size 3 and takes 4 bytes. An empty source
    // still gets an owned 1-byte buffer. The limit above keeps the size within the 32 bits of
    // mSize.
    char* buf = new char[size + 1];
    if (size > 0) memcpy(buf, data, size);
    buf[size] = '\0';
    mBuffer = buf;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = true;
}

void hidl_string::moveFrom(hidl_string&& other) {
    // The caller has cleared this string.
    mBuffer = std::move(other.mBuffer);
    mSize = other.mSize;
    mOwnsBuffer = other.mOwnsBuffer;
    // Ownership must be dropped before the clear, or `other` would delete the buffer this string
    // now uses.
    other.mOwnsBuffer = false;
    other.clear();
}

void hidl_string::clear() {
    if (mOwnsBuffer && mBuffer != kEmptyString) delete[] const_cast<char*>(
        static_cast<const char*>(mBuffer));
    mBuffer = kEmptyString;
    mSize = 0;
    mOwnsBuffer = false;
}

// Borrows the data without copying: the caller keeps ownership and must keep the buffer alive for
// as long as this string refers to it.
void hidl_string::setToExternal(const char* data, size_t size) {
    LOG_ALWAYS_FATAL_IF(size >= UINT32_MAX, "string size can't exceed 2^32 bytes: %zu", size);
    clear();
    mBuffer = data != nullptr ? data : kEmptyString;
    // Null data forces size 0 whatever was passed, so the size cannot run past the shared empty
    // string.
    mSize = data != nullptr ? static_cast<uint32_t>(size) : 0;
    mOwnsBuffer = false;
}

const char* hidl_string::c_str() const {
    return mBuffer;
}

size_t hidl_string::size() const {
    return mSize;
}

bool hidl_string::empty() const {
    return mSize == 0;
}

namespace {
// Orders by bytes, then by length. For "ab" and "abc" the first 2 bytes match, and 2 < 3 gives -1.
// Zero bytes take part like any others.
int compare(const char* a, size_t aSize, const char* b, size_t bSize) {
    int r = memcmp(a, b, std::min(aSize, bSize));
    if (r != 0) return r;
    return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
}
}  // namespace

bool operator==(const hidl_string& a, const hidl_string& b) {
    return compare(a.c_str(), a.size(), b.c_str(), b.size()) == 0;
}
bool operator!=(const hidl_string& a, const hidl_string& b) {
    return !(a == b);
}
bool operator<(const hidl_string& a, const hidl_string& b) {
    return compare(a.c_str(), a.size(), b.c_str(), b.size()) < 0;
}
bool operator==(const hidl_string& a, const char* b) {
    // Null equals no string, not even an empty one.
    return b != nullptr && compare(a.c_str(), a.size(), b, strlen(b)) == 0;
}
bool operator!=(const hidl_string& a, const char* b) {
    return !(a == b);
}
bool operator==(const char* a, const hidl_string& b) {
    return b == a;
}
bool operator!=(const char* a, const hidl_string& b) {
    return !(b == a);
}
bool operator==(const hidl_string& a, const std::string& b) {
    return compare(a.c_str(), a.size(), b.data(), b.size()) == 0;
}
bool operator!=(const hidl_string& a, const std::string& b) {
    return !(a == b);
}
bool operator==(const std::string& a, const hidl_string& b) {
    return b == a;
}
bool operator!=(const std::string& a, const hidl_string& b) {
    return !(b == a);
}

std::string toString(const hidl_string& s) {
    return "\"" + std::string(s) + "\"";
}

const size_t hidl_handle::kOffsetOfNativeHandle = 0;

hidl_handle::hidl_handle() : mHandle(nullptr), mOwnsHandle(false), mPad{} {}

hidl_handle::~hidl_handle() {
    freeHandle();
}

// Borrows the handle: mOwnsHandle stays false, so closing it remains the caller's job.
hidl_handle::hidl_handle(const native_handle_t* handle) : hidl_handle() {
    mHandle = handle;
}

// Delegating first matters, because the assignment calls freeHandle(), which reads both members.
hidl_handle::hidl_handle(const hidl_handle& other) : hidl_handle() {
    *this = other;
}

hidl_handle::hidl_handle(hidl_handle&& other) noexcept : hidl_handle() {
    *this = std::move(other);
}

hidl_handle& hidl_handle::operator=(const hidl_handle& other) {
    if (this == &other) return *this;
    freeHandle();
    if (other.mHandle != nullptr) {
        // Cloning duplicates the file descriptors, so each holder can close its own. If it fails,
        // this handle ends up null and unowned, and the log is the only report.
        mHandle = native_handle_clone(other.mHandle);
        if (mHandle == nullptr) {
            ALOGE("Failed to clone native_handle in hidl_handle");
        }
        mOwnsHandle = mHandle != nullptr;
    }
    return *this;
}

hidl_handle& hidl_handle::operator=(const native_handle_t* native_handle) {
    freeHandle();
    mHandle = native_handle;
    mOwnsHandle = false;
    return *this;
}

hidl_handle& hidl_handle::operator=(hidl_handle&& other) noexcept {
    if (this != &other) {
        freeHandle();
        mHandle = other.mHandle;
        mOwnsHandle = other.mOwnsHandle;
        other.mHandle = nullptr;
        other.mOwnsHandle = false;
    }
    return *this;
}

// With `shouldOwn` set, this object will close and delete the handle, and the caller must no
// longer do so.
void hidl_handle::setTo(native_handle_t* handle, bool shouldOwn) {
    freeHandle();
    mHandle = handle;
    mOwnsHandle = shouldOwn;
}

const native_handle_t* hidl_handle::operator->() const {
    return mHandle;
}

hidl_handle::operator const native_handle_t*() const {
    return mHandle;
}

const native_handle_t* hidl_handle::getNativeHandle() const {
    return mHandle;
}

void hidl_handle::freeHandle() {
    if (mOwnsHandle && mHandle != nullptr) {
        native_handle_t* handle = const_cast<native_handle_t*>(
            static_cast<const native_handle_t*>(mHandle));
        // Descriptors are closed first, since deleting frees the structure that lists them.
        native_handle_close(handle);
        native_handle_delete(handle);
    }
    mHandle = nullptr;
    mOwnsHandle = false;
}

HidlInstrumentor::HidlInstrumentor(const std::string& package, const std::string& interface)
    : mEnableInstrumentation(false), mInstrumentationLibPackage(package), mInterfaceName(interface) {}

HidlInstrumentor::~HidlInstrumentor() {}

void HidlInstrumentor::configureInstrumentation(bool log) {
    ++mConfigureCount;
    // Read afresh on each call, with a missing property meaning off, so a later call can also
    // switch instrumentation off.
    const bool enable = property_get_bool("hal.instrumentation.enable", false);
    mEnableInstrumentation = enable;
    if (log) {
        ALOGD("%s instrumentation for %s::%s", enable ? "Enabling" : "Disabling",
              mInstrumentationLibPackage.c_str(), mInterfaceName.c_str());
    }
}

}  // namespace hardware
}  // namespace android
