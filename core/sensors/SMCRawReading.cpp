/*
 * Ties each SMC data type to its four-character code and to the number of bytes its value takes.
 */
#include "core/sensors/SMCRawReading.hpp"

namespace zolvat {

namespace {

// Entries follow the declaration order of SMCDataType; keep both in step.
constexpr std::array<std::string_view, 17> kDataTypeNames{
    "ui8 ", "ui16", "ui32", "sp1e", "sp3c", "sp4b", "sp5a", "sp69", "sp78",
    "sp87", "sp96", "spa5", "spb4", "spf0", "flt ", "fpe2", "fp2e",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SMCDataType, kDataTypeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SMCDataType)

std::size_t byteCount(SMCDataType type) {
    switch (type) {
        case SMCDataType::unsigned8: return 1;
        case SMCDataType::unsigned32:
        case SMCDataType::floatingPoint: return 4;
        // The fourteen types not named above are all two bytes wide.
        default: return 2;
    }
}

}  // namespace zolvat
