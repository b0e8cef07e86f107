/*
 * Carries the outcome of judging a plan as exactly one of four alternatives, with data only where
 * the outcome needs it. Callers build a value through the static functions and test which
 * alternative the variant holds.
 */
#pragma once

#include <string>
#include <variant>

#include "core/sentinel/SentinelAction.hpp"

namespace zolvat {

// The verdict on a plan: finish with its action, fail with a reason, keep watching, or expired.
struct SentinelDecision {
    struct Complete {
        SentinelAction action;
        bool operator==(const Complete&) const = default;
    };
    struct Fail {
        std::string reason;
        bool operator==(const Fail&) const = default;
    };
    struct ContinueMonitoring {
        bool operator==(const ContinueMonitoring&) const = default;
    };
    struct Expired {
        bool operator==(const Expired&) const = default;
    };

    // Complete comes first, so a default-constructed decision holds Complete with finishMission;
    // use the factories to state the outcome meant.
    std::variant<Complete, Fail, ContinueMonitoring, Expired> value;

    static SentinelDecision complete(SentinelAction action) { return SentinelDecision{Complete{action}}; }
    static SentinelDecision fail(std::string reason) { return SentinelDecision{Fail{std::move(reason)}}; }
    static SentinelDecision continueMonitoring() { return SentinelDecision{ContinueMonitoring{}}; }
    static SentinelDecision expired() { return SentinelDecision{Expired{}}; }

    bool operator==(const SentinelDecision&) const = default;
};

}  // namespace zolvat
