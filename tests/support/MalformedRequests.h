// Malformed requests made by editing the valid ones of RequestForms.h, each
// with what a receiver must make of it. The same table is sent to the stubs
// in process (byte form rebuilt into a parcel, then over a loopback binder)
// and across processes (raw frames over a channel to a service process),
// so both paths are held to the same answers.
//
// Stages at which a case must stop:
//   Refused      the byte form itself is refused when it is received
//                (Parcel::setFromByteForm in process, the broker across
//                processes) with `status`
//   Stub         the form is well formed, the stub refuses the request with
//                `status`: a two-way caller gets it back, a oneway caller
//                hears nothing; the implementation is not called
//   NullPointer  the stub meets a null where a value must be: a two-way
//                caller gets an OK transaction whose reply status carries
//                EX_NULL_POINTER; the implementation is not called
//   Accepted     the request is served: the implementation is called once
// A `status` of 0 accepts any error.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <utils/Errors.h>

#include "RequestForms.h"

namespace fptest {

enum class Stage { Refused, Stub, NullPointer, Accepted };

struct MalformedCase {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t flags;  // the transaction's flags
    Stage stage;
    ::android::status_t status;
};

// Every defect that applies to `form`: the byte form cut at every byte, the
// data stream cut at every value boundary, a changed token, the other mode,
// every vector's count, element buffer and header broken in each way a
// receiver must catch (counts that overflow when multiplied by the element
// size, INT32_MAX, UINT32_MAX and SIZE_MAX lengths, parents and offsets that
// do not match), null where a value must be, a binder where a vector must
// be and the reverse, and a form beyond the size limit.
std::vector<MalformedCase> malformedCases(const RequestForm& form);

}  // namespace fptest
