#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/brightness/DDCCIBrightnessCodec.hpp"

namespace zolvat {

// A display as the window server lists it; (vendor, product, serial) is its physical identity,
// serial 0 meaning none reported.
struct DDCCIDisplayCandidate {
    std::uint32_t sessionDisplayID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    bool isOnline = false;
    bool isActive = false;
    bool isBuiltIn = false;
    bool operator==(const DDCCIDisplayCandidate&) const = default;
};

struct DDCCIFramebufferCandidate {
    std::uint64_t registryID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    bool operator==(const DDCCIFramebufferCandidate&) const = default;
};

enum class DDCCIBusKind { i2c, displayPort };
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBusKind)

struct DDCCIInterfaceCandidate {
    std::uint64_t registryID = 0;
    std::uint64_t framebufferRegistryID = 0;
    std::uint8_t busIndex = 0;
    DDCCIBusKind busKind = DDCCIBusKind::i2c;
    bool supportsSimpleSend = false;
    bool supportsDDCCIReply = false;
    bool operator==(const DDCCIInterfaceCandidate&) const = default;
};

// Two luminance readings on one interface, a short interval apart.
struct DDCCILuminanceProbePair {
    std::uint64_t interfaceRegistryID = 0;
    DDCCIBrightnessReading first;
    DDCCIBrightnessReading second;
    Date firstCapturedAt;
    Date secondCapturedAt;
    bool operator==(const DDCCILuminanceProbePair&) const = default;
};

enum class DDCCIBindingStrength { physicalIdentity, currentTopologyOnly };
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBindingStrength)

// The path a channel was admitted on. It holds while the topology generation, the display's
// session identifier and identity are unchanged, the display is online, active and external, its
// one framebuffer carries the same identity and the same interface still answers DDC/CI.
struct DDCCIChannelBinding {
    std::uint64_t topologyGeneration = 0;
    std::uint32_t sessionDisplayID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    std::uint64_t framebufferRegistryID = 0;
    std::uint64_t interfaceRegistryID = 0;
    std::uint8_t busIndex = 0;

    template <class Channel>
    static DDCCIChannelBinding of(const Channel& channel) {
        return {channel.topologyGeneration, channel.sessionDisplayID,      channel.vendorID,
                channel.productID,          channel.serialNumber,          channel.framebufferRegistryID,
                channel.interfaceRegistryID, channel.busIndex};
    }

    bool holds(const DDCCIDisplayCandidate& display, const DDCCIFramebufferCandidate& framebuffer,
               const DDCCIInterfaceCandidate& interface, std::uint64_t generation) const;
};

namespace DDCCIBrightnessChannelAdmissionPolicy {
struct Access;  // defined beside the policy only
}

// The single trusted path from an external display through its framebuffer to one I2C interface,
// with the luminance it showed. Only the admission policy makes one.
class AdmittedDDCCIBrightnessReadChannel {
public:
    std::uint32_t sessionDisplayID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    std::uint64_t framebufferRegistryID = 0;
    std::uint64_t interfaceRegistryID = 0;
    std::uint8_t busIndex = 0;
    std::uint16_t currentValue = 0;
    std::uint16_t maximumValue = 0;
    DDCCIBindingStrength bindingStrength = DDCCIBindingStrength::currentTopologyOnly;
    std::uint64_t topologyGeneration = 0;
    Date observedAt;

    double normalizedValue() const { return static_cast<double>(currentValue) / static_cast<double>(maximumValue); }

    // The same display, framebuffer and interface in the same topology, still able to reply.
    bool isBound(const DDCCIDisplayCandidate& display, const DDCCIFramebufferCandidate& framebuffer,
                 const DDCCIInterfaceCandidate& interface, std::uint64_t topologyGeneration) const;

    bool operator==(const AdmittedDDCCIBrightnessReadChannel&) const = default;

private:
    friend struct DDCCIBrightnessChannelAdmissionPolicy::Access;
    AdmittedDDCCIBrightnessReadChannel() = default;
};

enum class DDCCIBrightnessChannelAdmissionFailure {
    invalidDisplayIdentity,
    ambiguousDisplayIdentity,
    displayUnavailable,
    builtInDisplay,
    invalidTopologyGeneration,
    duplicateFramebufferIdentity,
    framebufferUnavailable,
    ambiguousFramebuffer,
    duplicateInterfaceIdentity,
    duplicateProbeIdentity,
    interfaceUnavailable,
    noQualifiedLuminanceInterface,
    ambiguousLuminanceInterface,
    invalidProbeCadence,
    staleProbe,
    changedDisplayRange,
};
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBrightnessChannelAdmissionFailure)

struct DDCCIBrightnessChannelAdmission {
    std::variant<AdmittedDDCCIBrightnessReadChannel, DDCCIBrightnessChannelAdmissionFailure> value;

    const AdmittedDDCCIBrightnessReadChannel* admitted() const { return std::get_if<AdmittedDDCCIBrightnessReadChannel>(&value); }
    std::optional<DDCCIBrightnessChannelAdmissionFailure> refusal() const;

    bool operator==(const DDCCIBrightnessChannelAdmission&) const = default;
};

namespace DDCCIBrightnessChannelAdmissionPolicy {

inline constexpr double minimumProbeInterval = 0.1;
inline constexpr double maximumProbeInterval = 2;
inline constexpr double maximumProbeAge = 5;

// Decides, for one display, which single interface may be believed. `framebuffers` are every
// framebuffer found; `interfaces` those of the display's framebuffer; `identityCount` the number
// of display candidates sharing the display's physical identity, itself included.
DDCCIBrightnessChannelAdmission admit(const DDCCIDisplayCandidate& display,
                                      const std::vector<DDCCIFramebufferCandidate>& framebuffers,
                                      const std::vector<DDCCIInterfaceCandidate>& interfaces,
                                      const std::vector<DDCCILuminanceProbePair>& probes, std::size_t identityCount,
                                      std::uint64_t topologyGeneration, Date now);

}  // namespace DDCCIBrightnessChannelAdmissionPolicy

}  // namespace zolvat
