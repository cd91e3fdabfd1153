// The transport's value types: hidl_string, hidl_vec, hidl_array, hidl_handle,
// and the two small runtime classes every interface uses: hidl_death_recipient
// and HidlInstrumentor.
//
// hidl_string, hidl_vec and hidl_handle travel in parcels as 16-byte headers
// followed by their data in an embedded buffer, so their layout is fixed:
// a 64-bit data pointer at offset 0, then (string, vector) a 32-bit count at 8
// and an owns-buffer flag at 12, then zeroed padding. No byte of a header is
// ever left uninitialised, because headers are copied into other processes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <cutils/native_handle.h>
#include <log/log.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {

namespace hidl {
namespace base {
namespace V1_0 {
struct IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {

namespace details {

// A pointer that always takes 64 bits, so that headers have one layout on
// 32- and 64-bit processes.
template <typename T>
struct hidl_pointer {
    hidl_pointer() : _pad(0) {}
    hidl_pointer(T* ptr) : hidl_pointer() { mPointer = ptr; }  // NOLINT
    hidl_pointer(const hidl_pointer<T>& other) : hidl_pointer() { mPointer = other.mPointer; }
    hidl_pointer(hidl_pointer<T>&& other) noexcept : hidl_pointer() { *this = std::move(other); }
    hidl_pointer& operator=(const hidl_pointer<T>& other) {
        mPointer = other.mPointer;
        return *this;
    }
    hidl_pointer& operator=(hidl_pointer<T>&& other) noexcept {
        mPointer = other.mPointer;
        other.mPointer = nullptr;
        return *this;
    }
    hidl_pointer& operator=(T* ptr) {
        mPointer = ptr;
        return *this;
    }
    operator T*() const { return mPointer; }  // NOLINT
    explicit operator void*() const { return mPointer; }
    T& operator*() const { return *mPointer; }
    T* operator->() const { return mPointer; }
    T& operator[](size_t index) { return mPointer[index]; }
    const T& operator[](size_t index) const { return mPointer[index]; }

private:
    union {
        T* mPointer;
        uint64_t _pad;
    };
};

}  // namespace details

// A string with its own copy of the text (or, after setToExternal, a view of
// text owned elsewhere). c_str() is never null; an empty string is "".
struct hidl_string {
    hidl_string();
    ~hidl_string();

    hidl_string(const hidl_string&);
    hidl_string(const char*);  // NOLINT: copies up to the first NUL
    hidl_string(const char*, size_t length);
    hidl_string(const std::string&);  // NOLINT: copies all of it, NULs included
    hidl_string(hidl_string&&) noexcept;

    hidl_string& operator=(const hidl_string&);
    hidl_string& operator=(hidl_string&&) noexcept;
    hidl_string& operator=(const char*);
    hidl_string& operator=(const std::string&);

    const char* c_str() const;
    size_t size() const;
    bool empty() const;

    operator std::string() const;  // NOLINT

    void clear();
    // Refers to `data` (which must end with a NUL after `size` bytes) without copying.
    void setToExternal(const char* data, size_t size);

    static const size_t kOffsetOfBuffer;

private:
    details::hidl_pointer<const char> mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
    [[maybe_unused]] uint8_t mPad[3];  // zeroed: headers are copied byte for byte

    void copyFrom(const char* data, size_t size);
    void moveFrom(hidl_string&&);
};

static_assert(sizeof(hidl_string) == 16, "hidl_string header is 16 bytes");

bool operator==(const hidl_string& a, const hidl_string& b);
bool operator!=(const hidl_string& a, const hidl_string& b);
bool operator<(const hidl_string& a, const hidl_string& b);
bool operator==(const hidl_string& a, const char* b);
bool operator!=(const hidl_string& a, const char* b);
bool operator==(const char* a, const hidl_string& b);
bool operator!=(const char* a, const hidl_string& b);
bool operator==(const hidl_string& a, const std::string& b);
bool operator!=(const hidl_string& a, const std::string& b);
bool operator==(const std::string& a, const hidl_string& b);
bool operator!=(const std::string& a, const hidl_string& b);

std::string toString(const hidl_string& s);

// A counted vector. Copies own a buffer of their own; a vector set to
// external memory with setToExternal(..., false) never frees it. The count is
// 32 bits wide: asking for more elements ends the process rather than
// silently truncating.
template <typename T>
struct hidl_vec {
    using value_type = T;

    hidl_vec() : mBuffer(nullptr), mSize(0), mOwnsBuffer(true), mPad{0, 0, 0} {}

    explicit hidl_vec(size_t size) : hidl_vec() { resize(size); }

    hidl_vec(const hidl_vec<T>& other) : hidl_vec() { *this = other; }

    hidl_vec(hidl_vec<T>&& other) noexcept : hidl_vec() { *this = std::move(other); }

    hidl_vec(const std::initializer_list<T> list) : hidl_vec() {
        copyFrom(list.begin(), list.end(), list.size());
    }

    hidl_vec(const std::vector<T>& other) : hidl_vec() { *this = other; }  // NOLINT

    template <typename InputIterator,
              typename = typename std::enable_if<std::is_convertible<
                  typename std::iterator_traits<InputIterator>::iterator_category,
                  std::input_iterator_tag>::value>::type>
    hidl_vec(InputIterator first, InputIterator last) : hidl_vec() {
        auto size = std::distance(first, last);
        if (size < 0) __android_log_assert("size < 0", "HidlSupport", "size can't be negative.");
        copyFrom(first, last, static_cast<size_t>(size));
    }

    ~hidl_vec() { release(); }

    // Refers to `data` without copying; `shouldOwn` hands the buffer (which
    // must come from new[]) over to this vector.
    void setToExternal(T* data, size_t size, bool shouldOwn = false) {
        checkSize(size);
        release();
        mBuffer = data;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = shouldOwn;
    }

    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }

    // Gives up the buffer: the caller owns it (delete[]). Null when the vector
    // did not own it.
    T* releaseData() {
        if (!mOwnsBuffer) return nullptr;
        T* data = mBuffer;
        mBuffer = nullptr;
        mSize = 0;
        mOwnsBuffer = true;
        return data;
    }

    hidl_vec& operator=(hidl_vec&& other) noexcept {
        if (this == &other) return *this;
        release();
        mBuffer = other.mBuffer;
        mSize = other.mSize;
        mOwnsBuffer = other.mOwnsBuffer;
        other.mBuffer = nullptr;
        other.mSize = 0;
        other.mOwnsBuffer = true;
        return *this;
    }

    hidl_vec& operator=(const hidl_vec& other) {
        if (this != &other) {
            copyFrom(other.begin(), other.end(), other.size());
        }
        return *this;
    }

    hidl_vec& operator=(const std::vector<T>& other) {
        copyFrom(other.begin(), other.end(), other.size());
        return *this;
    }

    operator std::vector<T>() const {  // NOLINT
        std::vector<T> v(mSize);
        for (size_t i = 0; i < mSize; ++i) v[i] = mBuffer[i];
        return v;
    }

    size_t size() const { return mSize; }

    T& operator[](size_t index) { return mBuffer[index]; }
    const T& operator[](size_t index) const { return mBuffer[index]; }

    // Keeps the first min(size, old size) elements; new ones are value-initialised.
    void resize(size_t size) {
        checkSize(size);
        T* newBuffer = size > 0 ? new T[size]() : nullptr;
        size_t keep = std::min(static_cast<size_t>(mSize), size);
        for (size_t i = 0; i < keep; ++i) newBuffer[i] = std::move(mBuffer[i]);
        release();
        mBuffer = newBuffer;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }

    T* begin() { return mBuffer; }
    T* end() { return mBuffer + mSize; }
    const T* begin() const { return mBuffer; }
    const T* end() const { return mBuffer + mSize; }

    bool operator==(const hidl_vec<T>& other) const {
        if (mSize != other.mSize) return false;
        for (size_t i = 0; i < mSize; ++i)
            if (!(mBuffer[i] == other.mBuffer[i])) return false;
        return true;
    }
    bool operator!=(const hidl_vec<T>& other) const { return !(*this == other); }

    // Offset of the data pointer inside the header (where a parcel's embedded
    // buffer of elements is tied to its parent).
    static constexpr size_t kOffsetOfBuffer = 0;

private:
    details::hidl_pointer<T> mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
    [[maybe_unused]] uint8_t mPad[3];  // zeroed: headers are copied byte for byte

    static void checkSize(size_t size) {
        if (size > UINT32_MAX) {
            __android_log_assert("size > UINT32_MAX", "HidlSupport",
                                 "hidl_vec can't hold more than 2^32 elements.");
        }
    }

    void release() {
        if (mOwnsBuffer && mBuffer != nullptr) delete[] static_cast<T*>(mBuffer);
        mBuffer = nullptr;
        mSize = 0;
        mOwnsBuffer = true;
    }

    template <typename Iterator>
    void copyFrom(const Iterator& first, const Iterator& last, size_t size) {
        checkSize(size);
        T* newBuffer = size > 0 ? new T[size]() : nullptr;
        size_t i = 0;
        for (Iterator it = first; it != last; ++it) newBuffer[i++] = *it;
        release();
        mBuffer = newBuffer;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }
};

static_assert(sizeof(hidl_vec<uint8_t>) == 16, "hidl_vec header is 16 bytes");

// A fixed-size array of SIZE elements, stored in place.
template <typename T, size_t SIZE>
struct hidl_array {
    using value_type = T;

    hidl_array() : mBuffer{} {}
    // Copies SIZE elements from `source`.
    explicit hidl_array(const T* source) { std::copy(source, source + SIZE, mBuffer); }
    hidl_array(const std::array<T, SIZE>& a) { std::copy(a.begin(), a.end(), mBuffer); }  // NOLINT

    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }
    T& operator[](size_t index) { return mBuffer[index]; }
    const T& operator[](size_t index) const { return mBuffer[index]; }
    static constexpr size_t size() { return SIZE; }

    bool operator==(const hidl_array& other) const {
        return std::equal(mBuffer, mBuffer + SIZE, other.mBuffer);
    }
    bool operator!=(const hidl_array& other) const { return !(*this == other); }

    operator std::array<T, SIZE>() const {  // NOLINT
        std::array<T, SIZE> a;
        std::copy(mBuffer, mBuffer + SIZE, a.begin());
        return a;
    }

private:
    T mBuffer[SIZE];
};

// A native handle (file descriptors and integers). A hidl_handle made from a
// pointer only refers to it; copies own a clone (duplicated descriptors) that
// they close and free when they go.
struct hidl_handle {
    hidl_handle();
    ~hidl_handle();

    hidl_handle(const native_handle_t* handle);  // NOLINT: refers, does not own
    hidl_handle(const hidl_handle& other);
    hidl_handle(hidl_handle&& other) noexcept;

    hidl_handle& operator=(const hidl_handle& other);
    hidl_handle& operator=(const native_handle_t* native_handle);
    hidl_handle& operator=(hidl_handle&& other) noexcept;

    void setTo(native_handle_t* handle, bool shouldOwn = false);

    const native_handle_t* operator->() const;
    operator const native_handle_t*() const;  // NOLINT
    const native_handle_t* getNativeHandle() const;

    static const size_t kOffsetOfNativeHandle;

private:
    void freeHandle();

    details::hidl_pointer<const native_handle_t> mHandle;
    bool mOwnsHandle;
    [[maybe_unused]] uint8_t mPad[7];  // zeroed: headers are copied byte for byte
};

static_assert(sizeof(hidl_handle) == 16, "hidl_handle header is 16 bytes");

// What a client implements to learn that the process serving an interface
// object died. serviceDied runs on a hwbinder thread of the client's process.
struct hidl_death_recipient : public virtual RefBase {
    virtual void serviceDied(uint64_t cookie,
                             const ::android::wp<::android::hidl::base::V1_0::IBase>& who) = 0;
};

// Instrumentation hooks of a proxy, stub or passthrough wrapper. This system
// loads no instrumentation libraries; configureInstrumentation() only reads
// whether instrumentation is enabled ("hal.instrumentation.enable"). Any
// number of threads may configure and read one object at once.
struct HidlInstrumentor {
    explicit HidlInstrumentor(const std::string& package, const std::string& insterface);
    virtual ~HidlInstrumentor();

    bool isInstrumentationEnabled() const { return mEnableInstrumentation; }
    const std::string& instrumentationPackage() const { return mInstrumentationLibPackage; }
    const std::string& instrumentationInterfaceName() const { return mInterfaceName; }
    // How many times configureInstrumentation() has run on this object.
    int instrumentationConfigureCount() const { return mConfigureCount; }

protected:
    void configureInstrumentation(bool log = true);

    std::atomic<bool> mEnableInstrumentation;
    std::string mInstrumentationLibPackage;
    const std::string mInterfaceName;

private:
    std::atomic<int> mConfigureCount{0};
};

template <typename T>
std::string toString(const hidl_vec<T>& vec) {
    std::string s = "[";
    for (size_t i = 0; i < vec.size(); ++i) {
        if (i > 0) s += ", ";
        s += std::to_string(vec[i]);
    }
    return s + "]";
}

}  // namespace hardware
}  // namespace android
