// Status: the outcome of a HIDL call (an exception code, a transport error
// and a message), and Return<T>: a value or a failed Status.
//
// A Return must be examined: converting a failed Return<T> to T ends the
// process (return_status::assertOk). A failed Return that is destroyed without
// anyone having called isOk() is logged as an error but does not end the
// process: servers drop the results of oneway and void calls by design.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>

#include <utils/Errors.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hardware {

class Status final {
public:
    enum Exception {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_NETWORK_MAIN_THREAD = -6,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_HAS_REPLY_HEADER = -128,
        EX_TRANSACTION_FAILED = -129,
    };

    static Status ok();
    static Status fromExceptionCode(int32_t exceptionCode);
    static Status fromExceptionCode(int32_t exceptionCode, const char* message);
    // OK for OK; otherwise EX_TRANSACTION_FAILED carrying the status.
    static Status fromStatusT(status_t status);

    Status() = default;
    ~Status() = default;
    Status(const Status& status) = default;
    Status(Status&& other) = default;
    Status& operator=(const Status& status) = default;
    Status& operator=(Status&& other) = default;

    void setException(int32_t ex, const char* message);
    void setFromStatusT(status_t status);

    int32_t exceptionCode() const { return mException; }
    // The transport error of an EX_TRANSACTION_FAILED status, otherwise OK.
    status_t transactionError() const {
        return mException == EX_TRANSACTION_FAILED ? mErrorCode : OK;
    }
    const std::string& exceptionMessage() const { return mMessage; }

    bool isOk() const { return mException == EX_NONE; }

    std::string description() const;

private:
    Status(int32_t exceptionCode, int32_t errorCode);
    Status(int32_t exceptionCode, int32_t errorCode, const char* message);

    int32_t mException = EX_NONE;
    int32_t mErrorCode = OK;
    std::string mMessage;
};

std::ostream& operator<<(std::ostream& stream, const Status& s);
std::string exceptionToString(int32_t ex);

template <typename T>
class Return;

namespace details {

class return_status {
private:
    Status mStatus{};
    mutable bool mCheckedStatus = false;

    template <typename T>
    friend class ::android::hardware::Return;

protected:
    // Ends the process when the status is not OK.
    void assertOk() const;

public:
    return_status() {}
    return_status(const Status& s) : mStatus(s) {}  // NOLINT

    return_status(const return_status&) = delete;
    return_status& operator=(const return_status&) = delete;

    return_status(return_status&& other) noexcept;
    return_status& operator=(return_status&& other) noexcept;

    ~return_status();

    bool isOkUnchecked() const { return mStatus.isOk(); }
    bool isOk() const {
        mCheckedStatus = true;
        return mStatus.isOk();
    }
    bool isDeadObject() const {
        return mStatus.exceptionCode() == Status::EX_TRANSACTION_FAILED &&
               mStatus.transactionError() == DEAD_OBJECT;
    }
    std::string description() const { return mStatus.description(); }

    // The status itself; reading it counts as examining the result.
    const Status& status() const {
        mCheckedStatus = true;
        return mStatus;
    }
};

}  // namespace details

template <typename T>
class Return : public details::return_status {
private:
    T mVal{};

public:
    Return(T v) : details::return_status(), mVal{v} {}  // NOLINT
    Return(Status s) : details::return_status(s) {}     // NOLINT

    Return(Return&& other) = default;
    Return& operator=(Return&&) = default;
    ~Return() = default;

    // The value when OK, otherwise `t`.
    T withDefault(T t) { return isOk() ? mVal : t; }

    operator T() const {  // NOLINT
        assertOk();
        return mVal;
    }
};

template <typename T>
class Return<sp<T>> : public details::return_status {
private:
    sp<T> mVal{};

public:
    Return(sp<T> v) : details::return_status(), mVal{v} {}  // NOLINT
    Return(T* v) : details::return_status(), mVal{v} {}     // NOLINT
    template <typename U>
    Return(sp<U> v) : details::return_status(), mVal{v} {}  // NOLINT
    template <typename U>
    Return(U* v) : details::return_status(), mVal{v} {}  // NOLINT
    Return(Status s) : details::return_status(s) {}      // NOLINT

    Return(Return&& other) = default;
    Return& operator=(Return&&) = default;
    ~Return() = default;

    sp<T> withDefault(sp<T> t) { return isOk() ? mVal : t; }

    operator sp<T>() const {  // NOLINT
        assertOk();
        return mVal;
    }
};

template <>
class Return<void> : public details::return_status {
public:
    Return() : details::return_status() {}
    Return(const Status& s) : details::return_status(s) {}  // NOLINT

    Return(Return&& other) = default;
    Return& operator=(Return&&) = default;
    ~Return() = default;
};

static inline Return<void> Void() {
    return Return<void>();
}

namespace details {
// The Status of any Return (a copy), for passing a failure on.
inline Status StatusOf(const details::return_status& r) {
    return r.status();
}
}  // namespace details

}  // namespace hardware
}  // namespace android
