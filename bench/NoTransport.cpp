// Built instead of TransportBench.cpp when there is no broker to run.
#include "BenchCommon.h"

namespace fpbench {

bool registerTransport() {
    return false;
}

void stopTransport() {}

}  // namespace fpbench
