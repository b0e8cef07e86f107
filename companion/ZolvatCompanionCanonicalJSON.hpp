#pragma once

// The one byte form of every companion value: compact JSON, keys sorted at every level, "/"
// unescaped, non-ASCII as UTF-8, identifiers upper-case, bytes as standard Base64. Both devices
// rebuild signed bytes, transcripts and authenticated data from values in this form.

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/JSONValue.hpp"

namespace zolvat::ZolvatCompanionCanonicalJSON {

JSONWriteOptions writeOptions();

// The canonical text of a JSON value, without a size limit (the wire codec bounds its frames itself).
Bytes write(const JSONValue& value);

// 1 to 32,768 bytes, else ZolvatCompanionModelError.oversized; encoder errors pass unchanged.
Bytes encodeValue(const JSONValue& value);

template <class T>
Bytes encode(const T& value) {
    return encodeValue(encodeToJSONValue(value));
}

}  // namespace zolvat::ZolvatCompanionCanonicalJSON
