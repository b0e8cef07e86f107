#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/URL.hpp"

namespace zolvat {

// What the observer can tell of a process.
struct SentinelProcessState {
    struct Exited {
        std::optional<std::int32_t> exitCode;  // absent without a trusted exit status
        bool operator==(const Exited&) const = default;
    };
    struct Running {
        bool operator==(const Running&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };

    std::variant<Exited, Running, Unavailable> value;

    static SentinelProcessState exited(std::optional<std::int32_t> exitCode) { return {Exited{exitCode}}; }
    static SentinelProcessState running() { return {Running{}}; }
    static SentinelProcessState unavailable() { return {Unavailable{}}; }

    bool operator==(const SentinelProcessState&) const = default;
};

struct SentinelProcessObservation {
    std::int32_t processIdentifier = 0;
    std::optional<URL> executableURL;
    std::optional<Date> startedAt;
    Date observedAt;
    SentinelProcessState state;

    bool operator==(const SentinelProcessObservation&) const = default;
};

// One read of a file.
struct SentinelFileSnapshot {
    URL fileURL;
    Date observedAt;
    std::int64_t byteCount = 0;
    Date modificationDate;
    std::optional<std::string> sha256;  // absent when the content was not hashed
    bool isRegularFile = false;

    bool operator==(const SentinelFileSnapshot&) const = default;
};

// One sample of a transfer's destination folder.
struct SentinelTransferSnapshot {
    Date observedAt;
    std::map<std::string, SentinelFileSnapshot> filesByRelativePath;
    bool errorReportingAvailable = false;  // only a trusted error channel sets it
    std::vector<std::string> reportedErrors;

    bool operator==(const SentinelTransferSnapshot&) const = default;
};

// A signal received through a connector.
struct SentinelExternalSignalObservation {
    std::string connectorIdentifier;
    std::string signalIdentifier;
    std::string value;
    Date observedAt;

    bool operator==(const SentinelExternalSignalObservation&) const = default;
};

// "sha256" is left out when absent.
ZOLVAT_DECLARE_CODING(SentinelFileSnapshot)

}  // namespace zolvat
