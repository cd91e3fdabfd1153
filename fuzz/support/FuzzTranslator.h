// A BinderTranslator for fuzz targets: it knows a few binders and refuses
// every other id, as a transport refuses a node or handle it never gave out.
//
//   KIND_NULL    id 0          the null binder (any other id is refused)
//   KIND_LOCAL   ids 1, 2      two local objects of this process
//   KIND_HANDLE  ids 1, 2, 3   three references to "remote" objects
//
// flattenBinder gives each of these binders its (kind, id) back and refuses
// any other binder. The binders live for the whole process, so that they
// never show up as leaks.
#pragma once

#include <stdint.h>

#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

namespace fuzz {

class FuzzTranslator : public android::hardware::BinderTranslator {
public:
    static constexpr uint64_t kLocalIds = 2;
    static constexpr uint64_t kHandleIds = 3;

    android::status_t flattenBinder(const android::sp<android::hardware::IBinder>& binder,
                                    uint32_t* kind, uint64_t* id) override;
    android::status_t unflattenBinder(uint32_t kind, uint64_t id,
                                      android::sp<android::hardware::IBinder>* out) override;

    // The binder known as (kind, id); null for an id this translator refuses.
    static android::sp<android::hardware::IBinder> known(uint32_t kind, uint64_t id);
};

}  // namespace fuzz
