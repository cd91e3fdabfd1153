// Intrusive reference counting with strong and weak references.
//
// Every RefBase object carries a weak-reference record (weakref_type) that
// counts strong and weak references. An object with the default lifetime is
// destroyed when its last strong reference goes; the record lives on until the
// last weak reference goes, so wp<T>::promote() can safely tell that the object
// is gone. All counting is atomic and may happen on any thread.
//
// Lifetime hooks, all called on the thread that caused them:
//   onFirstRef()            the first strong reference was taken
//   onLastStrongRef(id)     the last strong reference is going (before deletion)
//   onIncStrongAttempted()  a weak reference asks to be promoted although no
//                           strong reference exists (objects with weak lifetime)
//   onLastWeakRef(id)       the last weak reference is going (weak lifetime)
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>

#include <utils/StrongPointer.h>

namespace android {

class RefBase {
public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    // Takes a strong reference even when none was ever taken or the count
    // reached zero before; used by sp<T>::force_set.
    void forceIncStrong(const void* id) const;
    // For tests and debugging only: the count may change at any moment.
    int32_t getStrongCount() const;

    class weakref_type {
    public:
        RefBase* refBase() const;
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference if the object still lives; false if it is
        // gone (or is going) and may no longer be used.
        bool attemptIncStrong(const void* id);
        bool attemptIncWeak(const void* id);
        // For tests and debugging only.
        int32_t getWeakCount() const;
        void printRefs() const {}
        void trackMe(bool, bool) {}
    };

    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

    void printRefs() const {}
    void trackMe(bool, bool) {}

    typedef RefBase basetype;

protected:
    RefBase();
    virtual ~RefBase();

    enum {
        OBJECT_LIFETIME_STRONG = 0x0000,
        OBJECT_LIFETIME_WEAK = 0x0001,
        OBJECT_LIFETIME_MASK = 0x0001
    };
    void extendObjectLifetime(int32_t mode);

    enum { FIRST_INC_STRONG = 0x0001 };

    virtual void onFirstRef();
    virtual void onLastStrongRef(const void* id);
    virtual bool onIncStrongAttempted(uint32_t flags, const void* id);
    virtual void onLastWeakRef(const void* id);

private:
    friend class weakref_type;
    class weakref_impl;

    RefBase(const RefBase& o) = delete;
    RefBase& operator=(const RefBase& o) = delete;

    weakref_impl* const mRefs;
};

// wp<T>: a weak reference. It does not keep the object alive; promote() gives
// an sp when the object still lives and a null sp when it is gone. Two wp are
// equal when they name the same object through the same weak-reference record.
template <typename T>
class wp {
public:
    typedef typename RefBase::weakref_type weakref_type;

    inline wp() : m_ptr(nullptr), m_refs(nullptr) {}
    wp(std::nullptr_t) : wp() {}  // NOLINT(google-explicit-constructor)
    wp(T* other);                 // NOLINT(google-explicit-constructor)
    wp(const wp<T>& other);
    wp(wp<T>&& other) noexcept;
    explicit wp(const sp<T>& other);
    template <typename U>
    wp(U* other);  // NOLINT(google-explicit-constructor)
    template <typename U>
    wp(const sp<U>& other);  // NOLINT(google-explicit-constructor)
    template <typename U>
    wp(const wp<U>& other);  // NOLINT(google-explicit-constructor)

    ~wp();

    wp& operator=(T* other);
    wp& operator=(const wp<T>& other);
    wp& operator=(wp<T>&& other) noexcept;
    wp& operator=(const sp<T>& other);
    template <typename U>
    wp& operator=(U* other);
    template <typename U>
    wp& operator=(const wp<U>& other);
    template <typename U>
    wp& operator=(const sp<U>& other);

    void set_object_and_refs(T* other, weakref_type* refs);

    sp<T> promote() const;
    void clear();

    inline weakref_type* get_refs() const { return m_refs; }
    // The object's address, for identity comparisons only; it may be gone.
    inline T* unsafe_get() const { return m_ptr; }

    inline bool operator==(const wp<T>& o) const { return m_ptr == o.m_ptr && m_refs == o.m_refs; }
    inline bool operator!=(const wp<T>& o) const { return !operator==(o); }
    template <typename U>
    inline bool operator==(const wp<U>& o) const {
        return m_ptr == o.m_ptr && m_refs == o.m_refs;
    }
    template <typename U>
    inline bool operator!=(const wp<U>& o) const {
        return !operator==(o);
    }
    inline bool operator<(const wp<T>& o) const {
        return (m_ptr == o.m_ptr) ? (m_refs < o.m_refs) : (m_ptr < o.m_ptr);
    }
    inline bool operator==(const T* o) const { return m_ptr == o; }
    inline bool operator!=(const T* o) const { return m_ptr != o; }
    inline bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    inline bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }

private:
    template <typename Y>
    friend class sp;
    template <typename Y>
    friend class wp;

    T* m_ptr;
    weakref_type* m_refs;
};

template <typename T>
wp<T>::wp(T* other) : m_ptr(other) {
    m_refs = other ? other->createWeak(this) : nullptr;
}

template <typename T>
wp<T>::wp(const wp<T>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
    if (m_ptr) m_refs->incWeak(this);
}

template <typename T>
wp<T>::wp(wp<T>&& other) noexcept : m_ptr(other.m_ptr), m_refs(other.m_refs) {
    other.m_ptr = nullptr;
    other.m_refs = nullptr;
}

template <typename T>
wp<T>::wp(const sp<T>& other) : m_ptr(other.m_ptr) {
    m_refs = m_ptr ? m_ptr->createWeak(this) : nullptr;
}

template <typename T>
template <typename U>
wp<T>::wp(U* other) : m_ptr(other) {
    m_refs = other ? m_ptr->createWeak(this) : nullptr;
}

template <typename T>
template <typename U>
wp<T>::wp(const wp<U>& other) : m_ptr(other.m_ptr) {
    if (m_ptr) {
        m_refs = other.m_refs;
        m_refs->incWeak(this);
    } else {
        m_refs = nullptr;
    }
}

template <typename T>
template <typename U>
wp<T>::wp(const sp<U>& other) : m_ptr(other.m_ptr) {
    m_refs = m_ptr ? m_ptr->createWeak(this) : nullptr;
}

template <typename T>
wp<T>::~wp() {
    if (m_ptr) m_refs->decWeak(this);
}

template <typename T>
wp<T>& wp<T>::operator=(T* other) {
    weakref_type* newRefs = other ? other->createWeak(this) : nullptr;
    if (m_ptr) m_refs->decWeak(this);
    m_ptr = other;
    m_refs = newRefs;
    return *this;
}

template <typename T>
wp<T>& wp<T>::operator=(const wp<T>& other) {
    weakref_type* otherRefs(other.m_refs);
    T* otherPtr(other.m_ptr);
    if (otherPtr) otherRefs->incWeak(this);
    if (m_ptr) m_refs->decWeak(this);
    m_ptr = otherPtr;
    m_refs = otherRefs;
    return *this;
}

template <typename T>
wp<T>& wp<T>::operator=(wp<T>&& other) noexcept {
    if (this != &other) {
        if (m_ptr) m_refs->decWeak(this);
        m_ptr = other.m_ptr;
        m_refs = other.m_refs;
        other.m_ptr = nullptr;
        other.m_refs = nullptr;
    }
    return *this;
}

template <typename T>
wp<T>& wp<T>::operator=(const sp<T>& other) {
    weakref_type* newRefs = other != nullptr ? other->createWeak(this) : nullptr;
    T* otherPtr(other.m_ptr);
    if (m_ptr) m_refs->decWeak(this);
    m_ptr = otherPtr;
    m_refs = newRefs;
    return *this;
}

template <typename T>
template <typename U>
wp<T>& wp<T>::operator=(U* other) {
    weakref_type* newRefs = other ? other->createWeak(this) : nullptr;
    if (m_ptr) m_refs->decWeak(this);
    m_ptr = other;
    m_refs = newRefs;
    return *this;
}

template <typename T>
template <typename U>
wp<T>& wp<T>::operator=(const wp<U>& other) {
    weakref_type* otherRefs(other.m_refs);
    U* otherPtr(other.m_ptr);
    if (otherPtr) otherRefs->incWeak(this);
    if (m_ptr) m_refs->decWeak(this);
    m_ptr = otherPtr;
    m_refs = otherRefs;
    return *this;
}

template <typename T>
template <typename U>
wp<T>& wp<T>::operator=(const sp<U>& other) {
    weakref_type* newRefs = other != nullptr ? other->createWeak(this) : nullptr;
    U* otherPtr(other.m_ptr);
    if (m_ptr) m_refs->decWeak(this);
    m_ptr = otherPtr;
    m_refs = newRefs;
    return *this;
}

template <typename T>
void wp<T>::set_object_and_refs(T* other, weakref_type* refs) {
    if (other) refs->incWeak(this);
    if (m_ptr) m_refs->decWeak(this);
    m_ptr = other;
    m_refs = other ? refs : nullptr;
}

template <typename T>
sp<T> wp<T>::promote() const {
    sp<T> result;
    if (m_ptr && m_refs->attemptIncStrong(&result)) {
        result.set_pointer(m_ptr);
    }
    return result;
}

template <typename T>
void wp<T>::clear() {
    if (m_ptr) {
        m_refs->decWeak(this);
        m_refs = nullptr;
        m_ptr = nullptr;
    }
}

}  // namespace android
