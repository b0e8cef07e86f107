/*
 * Gives request kinds and rejection codes their text, and reads and writes a request as an object
 * with one case key.
 */
#include "core/helper/HardwareHelperRequest.hpp"

#include <vector>

namespace zolvat {

namespace {

// Kept in the order of the enumerators; the same names serve as the case keys of the coding below.
constexpr std::array<std::string_view, 5> kRequestNames{"health", "guardianHealth", "guardianRecoveryShape",
                                                        "capabilities", "readSensors"};

constexpr std::array<std::string_view, 6> kHelperRejectionNames{
    "invalidRequest", "incompatibleProtocolVersion", "requestFromFuture",
    "requestExpired", "replayedRequest",             "replayWindowSaturated",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperRequest, kRequestNames)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperRejectionCode, kHelperRejectionNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareHelperRejectionCode)

void Coding<HardwareHelperRequest>::encode(Encoder& encoder, const HardwareHelperRequest& value) {
    encodeCaseObject(encoder, toString(value), [](Encoder&) {});
}

HardwareHelperRequest Coding<HardwareHelperRequest>::decode(const Decoder& decoder) {
    // The keys offered here are the table the enum text is defined from, so the name found
    // converts back and the dereference below has a value.
    std::string caseName = decodeCaseKey(decoder, std::vector<std::string_view>(kRequestNames.begin(), kRequestNames.end()));
    caseObjectDecoder(decoder, caseName);  // the case's value must be an object; its members are ignored
    return *fromString<HardwareHelperRequest>(caseName);
}

}  // namespace zolvat
