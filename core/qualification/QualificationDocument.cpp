/*
 * Supplies the encoder and the digest that qualification documents share; changing an encoder
 * option changes the exported bytes, and with them their digests.
 */
#include "core/qualification/QualificationDocument.hpp"

#include "base/Crypto.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

JSONEncoder qualificationDocumentEncoder() {
    JSONEncoder encoder;
    encoder.options.dateStrategy = DateCodingStrategy::iso8601;
    encoder.writeOptions = JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false};
    return encoder;
}

std::string documentSHA256(const Bytes& document) { return hexEncodedDigest(Crypto::sha256(document)); }

}  // namespace zolvat
