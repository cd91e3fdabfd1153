// sp<T>: a strong reference to a reference-counted object.
//
// T must offer incStrong(const void*) and decStrong(const void*) (RefBase does).
// Holding an sp keeps the object alive; the last sp to go releases it. Copies,
// moves and destruction are safe from any thread; a single sp object is not
// itself synchronised.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>

namespace android {

// Declared ahead because sp names wp as a friend below.
template <typename T>
class wp;

// Invariant: a non-null m_ptr stands for exactly one strong reference held by this sp. The count
// lives in the object itself, so several sps may be built from the same raw pointer.
template <typename T>
class sp {
public:
    inline sp() : m_ptr(nullptr) {}
    inline sp(std::nullptr_t) : m_ptr(nullptr) {}  // NOLINT(google-explicit-constructor)

    sp(T* other);  // NOLINT(google-explicit-constructor)
    sp(const sp<T>& other);
    sp(sp<T>&& other) noexcept;
    // The converting overloads need U* to convert implicitly to T*. A template never acts as the
    // copy or move constructor, so the same-type overloads must stay: a compiler-made copy would
    // duplicate m_ptr without incStrong.
    template <typename U>
    sp(U* other);  // NOLINT(google-explicit-constructor)
    template <typename U>
    sp(const sp<U>& other);  // NOLINT(google-explicit-constructor)
    template <typename U>
    sp(sp<U>&& other) noexcept;  // NOLINT(google-explicit-constructor)

    ~sp();

    sp& operator=(T* other);
    sp& operator=(const sp<T>& other);
    sp& operator=(sp<T>&& other) noexcept;
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }
    template <typename U>
    sp& operator=(const sp<U>& other);
    template <typename U>
    sp& operator=(sp<U>&& other) noexcept;
    template <typename U>
    sp& operator=(U* other);

    // Takes a strong reference now and returns an sp to `ptr`.
    template <typename... Args>
    static sp<T> make(Args&&... args) {
        return sp<T>(new T(std::forward<Args>(args)...));
    }

    void force_set(T* other);
    void clear();

    // No null check here or in operator->: test the sp before dereferencing one that may be empty.
    inline T& operator*() const { return *m_ptr; }
    inline T* operator->() const { return m_ptr; }
    inline T* get() const { return m_ptr; }
    inline explicit operator bool() const { return m_ptr != nullptr; }

    inline bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    inline bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }
    template <typename U>
    inline bool operator==(const sp<U>& o) const { return m_ptr == o.get(); }
    template <typename U>
    inline bool operator!=(const sp<U>& o) const { return m_ptr != o.get(); }
    template <typename U>
    inline bool operator==(const U* o) const { return m_ptr == o; }
    template <typename U>
    inline bool operator!=(const U* o) const { return m_ptr != o; }
    // Orders by address, not by the objects' contents.
    template <typename U>
    inline bool operator<(const sp<U>& o) const { return m_ptr < o.get(); }

private:
    // sp<U> is a different class from sp<T>, so the converting members need this to read and clear
    // other.m_ptr.
    template <typename Y>
    friend class sp;
    template <typename Y>
    friend class wp;
    // Leaves the count alone: the caller must already hold a strong reference, which this sp then
    // releases.
    void set_pointer(T* ptr) { m_ptr = ptr; }
    T* m_ptr;
};

template <typename T>
sp<T>::sp(T* other) : m_ptr(other) {
    if (other) other->incStrong(this);
}

template <typename T>
sp<T>::sp(const sp<T>& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->incStrong(this);
}

// The reference changes hands without touching the count; `other` is left empty, so its destructor
// releases nothing.
template <typename T>
sp<T>::sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) {
    other.m_ptr = nullptr;
}

template <typename T>
template <typename U>
sp<T>::sp(U* other) : m_ptr(other) {
    if (other) m_ptr->incStrong(this);
}

template <typename T>
template <typename U>
sp<T>::sp(const sp<U>& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->incStrong(this);
}

template <typename T>
template <typename U>
sp<T>::sp(sp<U>&& other) noexcept : m_ptr(other.m_ptr) {
    other.m_ptr = nullptr;
}

template <typename T>
sp<T>::~sp() {
    if (m_ptr) m_ptr->decStrong(this);
}

// Increments before decrementing so that self-assignment is harmless: a count of 1 goes to 2 and
// back to 1, while the reverse order would reach 0 and release the object.
template <typename T>
sp<T>& sp<T>::operator=(const sp<T>& other) {
    // Read before decStrong, since releasing the old object may destroy `other` too, as in node =
    // node->next.
    T* otherPtr(other.m_ptr);
    if (otherPtr) otherPtr->incStrong(this);
    if (m_ptr) m_ptr->decStrong(this);
    m_ptr = otherPtr;
    return *this;
}

template <typename T>
sp<T>& sp<T>::operator=(sp<T>&& other) noexcept {
    // Without this test a self-move would null m_ptr and then drop the reference.
    if (this != &other) {
        T* old = m_ptr;
        m_ptr = other.m_ptr;
        other.m_ptr = nullptr;
        // Released last, so a destructor that reaches back to this sp finds the new value already
        // in place.
        if (old) old->decStrong(this);
    }
    return *this;
}

template <typename T>
sp<T>& sp<T>::operator=(T* other) {
    if (other) other->incStrong(this);
    if (m_ptr) m_ptr->decStrong(this);
    m_ptr = other;
    return *this;
}

template <typename T>
template <typename U>
sp<T>& sp<T>::operator=(const sp<U>& other) {
    T* otherPtr(other.m_ptr);
    if (otherPtr) otherPtr->incStrong(this);
    if (m_ptr) m_ptr->decStrong(this);
    m_ptr = otherPtr;
    return *this;
}

// Needs no self test: an sp of the same type picks the non-template overload.
template <typename T>
template <typename U>
sp<T>& sp<T>::operator=(sp<U>&& other) noexcept {
    T* old = m_ptr;
    m_ptr = other.m_ptr;
    other.m_ptr = nullptr;
    if (old) old->decStrong(this);
    return *this;
}

template <typename T>
template <typename U>
sp<T>& sp<T>::operator=(U* other) {
    if (other) other->incStrong(this);
    if (m_ptr) m_ptr->decStrong(this);
    m_ptr = other;
    return *this;
}

// `other` must not be null, and this sp should be empty: a pointer already held is overwritten
// without decStrong.
template <typename T>
void sp<T>::force_set(T* other) {
    other->forceIncStrong(this);
    m_ptr = other;
}

// Detaches before releasing, so a nested clear() from the object's destructor finds null and does
// nothing.
template <typename T>
void sp<T>::clear() {
    T* old = m_ptr;
    m_ptr = nullptr;
    if (old) old->decStrong(this);
}

template <typename T, typename U>
inline bool operator==(const U* a, const sp<T>& b) {
    return a == b.get();
}
template <typename T, typename U>
inline bool operator!=(const U* a, const sp<T>& b) {
    return a != b.get();
}
template <typename T>
inline bool operator==(std::nullptr_t, const sp<T>& b) {
    return b.get() == nullptr;
}
template <typename T>
inline bool operator!=(std::nullptr_t, const sp<T>& b) {
    return b.get() != nullptr;
}

}  // namespace android

namespace std {
// Hashes the address, which agrees with operator==: equal sps hold the same pointer.
template <typename T>
struct hash<android::sp<T>> {
    size_t operator()(const android::sp<T>& p) const { return std::hash<T*>()(p.get()); }
};
}  // namespace std
