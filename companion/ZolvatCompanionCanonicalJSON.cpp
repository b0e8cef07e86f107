/*
 * Turns a JSON value into its one canonical byte form, with or without a limit on the size.
 */
#include "companion/ZolvatCompanionCanonicalJSON.hpp"

#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat::ZolvatCompanionCanonicalJSON {

JSONWriteOptions writeOptions() { return JSONWriteOptions{.sortedKeys = true, .prettyPrinted = false, .escapeSlashes = false}; }

Bytes write(const JSONValue& value) { return bytesFromString(writeJSON(value, writeOptions())); }

Bytes encodeValue(const JSONValue& value) {
    Bytes bytes = write(value);
    // Measured on the finished bytes, since that is what travels; a value of exactly the maximum
    // passes.
    if (bytes.empty() || bytes.size() > ZolvatCompanionProtocol::maximumMessageBytes) {
        throw ZolvatCompanionModelError(ZolvatCompanionModelError::Case::oversized);
    }
    return bytes;
}

}  // namespace zolvat::ZolvatCompanionCanonicalJSON
