#pragma once

#include <set>
#include <variant>

#include "core/sentinel/SentinelAdapterDescriptor.hpp"
#include "core/sentinel/SentinelCondition.hpp"

namespace zolvat {

struct SentinelAdapterAdmissionFailure {
    struct MissingCapabilities {
        std::set<SentinelAdapterCapability> capabilities;  // needed and not offered
        bool operator==(const MissingCapabilities&) const = default;
    };
    struct InvalidDescriptor {
        bool operator==(const InvalidDescriptor&) const = default;
    };
    struct UnverifiedIdentity {
        bool operator==(const UnverifiedIdentity&) const = default;
    };

    std::variant<MissingCapabilities, InvalidDescriptor, UnverifiedIdentity> value;

    bool operator==(const SentinelAdapterAdmissionFailure&) const = default;
};

struct SentinelAdapterAdmission {
    struct Refused {
        SentinelAdapterAdmissionFailure failure;
        bool operator==(const Refused&) const = default;
    };
    struct Admitted {
        bool operator==(const Admitted&) const = default;
    };

    std::variant<Refused, Admitted> value;

    static SentinelAdapterAdmission admitted() { return {Admitted{}}; }
    static SentinelAdapterAdmission refused(SentinelAdapterAdmissionFailure failure) { return {Refused{std::move(failure)}}; }
    bool isAdmitted() const { return std::holds_alternative<Admitted>(value); }

    bool operator==(const SentinelAdapterAdmission&) const = default;
};

// Whether an adapter may deliver evidence for one condition. Pure; never throws.
namespace SentinelAdapterAdmissionPolicy {

// What an adapter must offer to produce evidence for the condition.
std::set<SentinelAdapterCapability> requiredCapabilities(const SentinelCondition& condition);

// A well-formed descriptor first, then a trusted identity, then every required capability.
SentinelAdapterAdmission admit(const SentinelAdapterDescriptor& descriptor, const SentinelCondition& condition);

}  // namespace SentinelAdapterAdmissionPolicy

}  // namespace zolvat
