// The runtime's process-wide maps. They are never destroyed (threads still
// running at exit may use them) and are usable from any library's load-time
// initialisers:
//  - the two factory maps are function-local statics, made on first use;
//  - gBnMap and gServicePrioMap are references that the compiler binds at
//    build time (constant initialisation) to storage inside this library; the
//    maps in it are constructed by a constructor function that runs before
//    every other initialiser of this library, and the libraries that use
//    libhidlbase are initialised after it.
#include <hidl/Static.h>

#include <android/hidl/base/1.0/IBase.h>

#include <new>

namespace android {
namespace hardware {
namespace details {

namespace {

// Storage for a T that is constant-initialised (no constructor runs for it)
// and never destroyed.
template <typename T>
union Forever {
    constexpr Forever() : unused(0) {}
    ~Forever() {}
    char unused;
    T value;
};

using BnMap = ConcurrentMap<const ::android::hidl::base::V1_0::IBase*, wp<BHwBinder>>;
using PrioMap = ConcurrentMap<wp<::android::hidl::base::V1_0::IBase>, SchedPrio>;

Forever<BnMap> gBnMapStorage;
Forever<PrioMap> gServicePrioMapStorage;

__attribute__((constructor(101))) void constructMaps() {
    new (&gBnMapStorage.value) BnMap();
    new (&gServicePrioMapStorage.value) PrioMap();
}

}  // namespace

BnMap& gBnMap = gBnMapStorage.value;
PrioMap& gServicePrioMap = gServicePrioMapStorage.value;

BnConstructorMap& getBnConstructorMap() {
    static BnConstructorMap* map = new BnConstructorMap();
    return *map;
}

BsConstructorMap& getBsConstructorMap() {
    static BsConstructorMap* map = new BsConstructorMap();
    return *map;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
