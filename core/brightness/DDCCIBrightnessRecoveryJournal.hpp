#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class DDCCIBrightnessRecoveryPhase { prepared, active };
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBrightnessRecoveryPhase)
ZOLVAT_DECLARE_CODING(DDCCIBrightnessRecoveryPhase)

// One external display whose luminance the system changed and must give back, named only by its
// keyed identity.
struct DDCCIBrightnessRecoveryEntry {
    std::string displayIdentityHMACSHA256;
    std::uint16_t originalValue = 0;
    std::uint16_t targetValue = 0;
    std::uint16_t maximumValue = 0;
    DDCCIBrightnessRecoveryPhase phase = DDCCIBrightnessRecoveryPhase::prepared;
    Date acquiredAt;

    DDCCIBrightnessRecoveryEntry withPhase(DDCCIBrightnessRecoveryPhase newPhase) const {
        DDCCIBrightnessRecoveryEntry copy = *this;
        copy.phase = newPhase;
        return copy;
    }
    bool operator==(const DDCCIBrightnessRecoveryEntry&) const = default;
};

struct DDCCIBrightnessRecoveryJournal {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string bootIdentifier;
    Date updatedAt;
    // Sorted by identity; decoded journals keep the file's order, which validation then checks.
    std::vector<DDCCIBrightnessRecoveryEntry> entries;

    DDCCIBrightnessRecoveryJournal() = default;
    // Sorts the entries by identity (stable).
    DDCCIBrightnessRecoveryJournal(std::int64_t schemaVersion, std::string bootIdentifier, Date updatedAt,
                                   std::vector<DDCCIBrightnessRecoveryEntry> entries);

    bool operator==(const DDCCIBrightnessRecoveryJournal&) const = default;
};

class DDCCIBrightnessRecoveryCodecError : public CaseError<DDCCIBrightnessRecoveryCodecError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, oversized, unexpectedFields, malformed)
    static constexpr std::string_view textPrefix = "DDCCIBrightnessRecoveryCodecError.";
    using CaseError::CaseError;
};
// The journal's only byte form: compact JSON with sorted keys and dates as integer milliseconds
// since 1970, so one journal always gives the same bytes and digest. Nothing is ever repaired.
namespace DDCCIBrightnessRecoveryCodec {

inline constexpr std::size_t maximumEncodedByteCount = 32768;
inline constexpr std::size_t maximumEntryCount = 16;
inline constexpr std::size_t maximumBootIdentifierBytes = 80;
inline constexpr double clockToleranceSeconds = 5;

bool validate(const DDCCIBrightnessRecoveryJournal& journal, Date now);
Bytes encode(const DDCCIBrightnessRecoveryJournal& journal, Date now);
DDCCIBrightnessRecoveryJournal decode(const Bytes& bytes, Date now);
// SHA-256 of the canonical bytes, or nothing when the journal does not encode at `now`.
std::optional<std::string> journalSHA256(const DDCCIBrightnessRecoveryJournal& journal, Date now);

}  // namespace DDCCIBrightnessRecoveryCodec

// A display's name in stored recovery evidence: HMAC-SHA256 under the installation key of a fixed
// label and the big-endian vendor, product and serial numbers.
namespace DDCCIDisplayRecoveryIdentity {

inline constexpr std::size_t minimumKeyByteCount = 32;
inline constexpr std::size_t maximumKeyByteCount = 64;

// Nothing for a zero identifier or a key outside 32...64 bytes.
std::optional<std::string> hmacSHA256(std::uint32_t vendorID, std::uint32_t productID, std::uint32_t serialNumber,
                                      const Bytes& key);

}  // namespace DDCCIDisplayRecoveryIdentity

}  // namespace zolvat
