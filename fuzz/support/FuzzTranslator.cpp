/*
 * Maps (kind, id) pairs to a fixed set of binders and back, by object identity. Both directions
 * read one table that is built on first use, so a binder that unflattenBinder hands out flattens
 * to the same pair again. Array slot i stands for id i + 1, which leaves id 0 free for the null
 * binder.
 */
#include "FuzzTranslator.h"

#include <hwbinder/Binder.h>

using android::BAD_VALUE;
using android::OK;
using android::sp;
using android::status_t;
using android::hardware::BHwBinder;
using android::hardware::BinderTranslator;
using android::hardware::IBinder;

namespace fuzz {

namespace {

// A local object that is never transacted on.
class InertBinder : public BHwBinder {};

struct KnownBinders {
    sp<IBinder> local[FuzzTranslator::kLocalIds];
    sp<IBinder> handle[FuzzTranslator::kHandleIds];
    KnownBinders() {
        for (auto& b : local) b = new InertBinder();
        for (auto& b : handle) b = new InertBinder();
    }
};

// Made on first use and never destroyed: the fuzzer's exit must not run
// binder destructors after the runtime's own statics are gone.
KnownBinders& binders() {
    static KnownBinders* known = new KnownBinders();
    return *known;
}

}  // namespace

sp<IBinder> FuzzTranslator::known(uint32_t kind, uint64_t id) {
    // Has to come first: id is unsigned, so id - 1 would wrap to a huge index.
    if (id == 0) return nullptr;
    if (kind == BinderTranslator::KIND_LOCAL && id <= kLocalIds) return binders().local[id - 1];
    if (kind == BinderTranslator::KIND_HANDLE && id <= kHandleIds) return binders().handle[id - 1];
    return nullptr;
}

status_t FuzzTranslator::flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) {
    for (uint64_t i = 0; i < kLocalIds; ++i) {
        if (binders().local[i] == binder) {
            *kind = KIND_LOCAL;
            *id = i + 1;
            return OK;
        }
    }
    for (uint64_t i = 0; i < kHandleIds; ++i) {
        if (binders().handle[i] == binder) {
            *kind = KIND_HANDLE;
            *id = i + 1;
            return OK;
        }
    }
    return BAD_VALUE;
}

// Leaves *out untouched when it refuses. KIND_HANDLE with id 4, one past kHandleIds, gets null
// from known() and so BAD_VALUE.
status_t FuzzTranslator::unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) {
    if (kind == KIND_NULL) {
        if (id != 0) return BAD_VALUE;
        *out = nullptr;
        return OK;
    }
    sp<IBinder> binder = known(kind, id);
    if (binder == nullptr) return BAD_VALUE;
    *out = binder;
    return OK;
}

}  // namespace fuzz
