#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/URL.hpp"
#include "base/UUID.hpp"

namespace zolvat {

// What a process-exit condition demands of the end of the process.
enum class SentinelProcessCompletionRequirement { terminationObserved, successfulExit };

ZOLVAT_DECLARE_ENUM_TEXT(SentinelProcessCompletionRequirement)

// The kind of evidence a planning intent asks for, before any exact target exists; one per case
// of SentinelCondition, in the same order.
enum class SentinelConditionFamily { processExit, fileStable, transferManifest, externalSignal };

ZOLVAT_DECLARE_ENUM_TEXT(SentinelConditionFamily)

// The exact process whose exit ends the mission; identifier, executable and start time tell it
// from a later process that reuses the identifier.
struct SentinelProcessIdentity {
    std::int32_t processIdentifier = 0;
    URL executableURL;
    Date startedAt;
    SentinelProcessCompletionRequirement completionRequirement = SentinelProcessCompletionRequirement::terminationObserved;

    bool operator==(const SentinelProcessIdentity&) const = default;
};

// A file that must stop changing.
struct SentinelFileCondition {
    URL fileURL;
    double quietPeriod = 1.0;  // seconds between two agreeing trusted reads
    std::optional<std::int64_t> expectedByteCount;
    std::optional<std::string> expectedSHA256;

    // Raises a quiet period below one second (or NaN) to exactly one second.
    static SentinelFileCondition make(URL fileURL, double quietPeriod, std::optional<std::int64_t> expectedByteCount,
                                      std::optional<std::string> expectedSHA256);

    bool operator==(const SentinelFileCondition&) const = default;
};

// One file of a transfer manifest.
struct SentinelTransferItem {
    std::string relativePath;
    std::int64_t expectedByteCount = 0;
    std::optional<std::string> expectedSHA256;

    bool operator==(const SentinelTransferItem&) const = default;
};

// A manifest of files that must all be present and verified below one folder.
struct SentinelTransferCondition {
    URL destinationDirectory;
    std::vector<SentinelTransferItem> items;
    bool requireNoReportedErrors = false;

    bool operator==(const SentinelTransferCondition&) const = default;
};

// A signal another program delivers through a connector.
struct SentinelExternalSignal {
    std::string connectorIdentifier;
    std::string signalIdentifier;
    std::string expectedValue;

    bool operator==(const SentinelExternalSignal&) const = default;
};

// Exactly one target.
struct SentinelCondition {
    struct ProcessExited {
        SentinelProcessIdentity identity;
        bool operator==(const ProcessExited&) const = default;
    };
    struct FileStable {
        SentinelFileCondition file;
        bool operator==(const FileStable&) const = default;
    };
    struct TransferComplete {
        SentinelTransferCondition transfer;
        bool operator==(const TransferComplete&) const = default;
    };
    struct ExternalSignal {
        SentinelExternalSignal signal;
        bool operator==(const ExternalSignal&) const = default;
    };

    std::variant<ProcessExited, FileStable, TransferComplete, ExternalSignal> value;

    SentinelConditionFamily family() const { return static_cast<SentinelConditionFamily>(value.index()); }

    bool operator==(const SentinelCondition&) const = default;
};

// One identified condition of a plan; evidence and decisions refer to the clause by its id.
struct SentinelConditionClause {
    UUID id;
    SentinelCondition condition;

    bool operator==(const SentinelConditionClause&) const = default;
};

ZOLVAT_DECLARE_CODING(SentinelProcessCompletionRequirement)
ZOLVAT_DECLARE_CODING(SentinelConditionFamily)
// A missing "completionRequirement" reads as terminationObserved; writing always names it.
ZOLVAT_DECLARE_CODING(SentinelProcessIdentity)
ZOLVAT_DECLARE_CODING(SentinelFileCondition)
ZOLVAT_DECLARE_CODING(SentinelTransferItem)
ZOLVAT_DECLARE_CODING(SentinelTransferCondition)
ZOLVAT_DECLARE_CODING(SentinelExternalSignal)
// One key per case ("processExited", "fileStable", "transferComplete", "externalSignal") holding
// {"_0": payload}; other keys are ignored. Nothing is validated on reading.
ZOLVAT_DECLARE_CODING(SentinelCondition)
ZOLVAT_DECLARE_CODING(SentinelConditionClause)

}  // namespace zolvat
