/*
 * Runs an encoder and turns a std::exception thrown by it into an empty result.
 */
#include "app/hardware/HardwareEvidenceDocument.hpp"

#include <exception>

namespace zolvat {

std::optional<std::string> evidenceDocumentText(const std::function<Bytes()>& encode) {
    try {
        return stringFromBytes(encode());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zolvat
