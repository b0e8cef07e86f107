#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"

namespace zolvat {

namespace DDCCIBrightnessControlAdmissionPolicy {
struct Access;  // defined beside the policy only
}

// A read channel that also passed a reversible test write; only the qualification makes one.
class AdmittedDDCCIBrightnessControlChannel {
public:
    std::uint32_t sessionDisplayID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    std::uint64_t framebufferRegistryID = 0;
    std::uint64_t interfaceRegistryID = 0;
    std::uint8_t busIndex = 0;
    std::uint16_t maximumValue = 0;
    std::uint64_t topologyGeneration = 0;
    Date qualifiedAt;

    bool operator==(const AdmittedDDCCIBrightnessControlChannel&) const = default;

private:
    friend struct DDCCIBrightnessControlAdmissionPolicy::Access;
    AdmittedDDCCIBrightnessControlChannel() = default;
};

enum class DDCCIBrightnessControlFailure {
    readEvidenceExpired,
    topologyChanged,
    readUnavailable,
    initialReadingChanged,
    displayRangeChanged,
    writeRejected,
    readbackMismatch,
    rollbackFailed,
    qualificationExpired,
    invalidTarget,
};
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBrightnessControlFailure)
ZOLVAT_DECLARE_CODING(DDCCIBrightnessControlFailure)

// `restored` says whether the display is known to show the value it showed before.
struct DDCCIBrightnessControlRefusal {
    DDCCIBrightnessControlFailure reason = DDCCIBrightnessControlFailure::readUnavailable;
    bool restored = true;
    bool operator==(const DDCCIBrightnessControlRefusal&) const = default;
};

struct DDCCIBrightnessControlQualification {
    std::variant<AdmittedDDCCIBrightnessControlChannel, DDCCIBrightnessControlRefusal> value;

    const AdmittedDDCCIBrightnessControlChannel* admitted() const {
        return std::get_if<AdmittedDDCCIBrightnessControlChannel>(&value);
    }
    const DDCCIBrightnessControlRefusal* refused() const { return std::get_if<DDCCIBrightnessControlRefusal>(&value); }
    bool operator==(const DDCCIBrightnessControlQualification&) const = default;
};

struct DDCCIBrightnessControlApplication {
    struct Succeeded {
        std::uint16_t appliedValue = 0;
        bool operator==(const Succeeded&) const = default;
    };
    std::variant<Succeeded, DDCCIBrightnessControlRefusal> value;

    static DDCCIBrightnessControlApplication succeeded(std::uint16_t applied) { return {Succeeded{applied}}; }
    static DDCCIBrightnessControlApplication failed(DDCCIBrightnessControlFailure reason, bool restored) {
        return {DDCCIBrightnessControlRefusal{reason, restored}};
    }
    const DDCCIBrightnessControlRefusal* failure() const { return std::get_if<DDCCIBrightnessControlRefusal>(&value); }
    bool operator==(const DDCCIBrightnessControlApplication&) const = default;
};

// The write side of DDC/CI: a test write qualifies a control channel, and targets are applied
// through it; every write is read back and the earlier value put back when anything goes wrong.
namespace DDCCIBrightnessControlAdmissionPolicy {

inline constexpr double maximumReadEvidenceAge = 5;
inline constexpr double qualificationLifetime = 600;
inline constexpr double testStepFraction = 0.03;

using ReadOperation = std::function<std::optional<DDCCIBrightnessReading>()>;
// Sends one request frame; true when the display accepted it.
using WriteOperation = std::function<bool(const Bytes& frame)>;

DDCCIBrightnessControlQualification qualify(const AdmittedDDCCIBrightnessReadChannel& channel,
                                            const DDCCIDisplayCandidate& display,
                                            const DDCCIFramebufferCandidate& framebuffer,
                                            const DDCCIInterfaceCandidate& interface, std::uint64_t topologyGeneration,
                                            Date now, const ReadOperation& read, const WriteOperation& write);

DDCCIBrightnessControlApplication apply(std::uint16_t target, const DDCCIBrightnessReading& expected,
                                        const AdmittedDDCCIBrightnessControlChannel& channel,
                                        const DDCCIDisplayCandidate& display,
                                        const DDCCIFramebufferCandidate& framebuffer,
                                        const DDCCIInterfaceCandidate& interface, std::uint64_t topologyGeneration,
                                        Date now, const ReadOperation& read, const WriteOperation& write);

// True when the display shows exactly `expected`.
bool isVerifiedAt(const ReadOperation& read, const DDCCIBrightnessReading& expected);
// Writes `reading` back and requires it to read back exactly; a frame that cannot be built fails.
bool writeBack(const DDCCIBrightnessReading& reading, const ReadOperation& read, const WriteOperation& write);

}  // namespace DDCCIBrightnessControlAdmissionPolicy

}  // namespace zolvat
