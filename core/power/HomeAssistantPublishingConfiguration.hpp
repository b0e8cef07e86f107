#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"

namespace zolvat {

class HomeAssistantPublishingConfigurationStoreError : public CaseError<HomeAssistantPublishingConfigurationStoreError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, invalidConfiguration, readBackFailed)
    static constexpr std::string_view textPrefix = "HomeAssistantPublishingConfigurationStoreError.";
    using CaseError::CaseError;
    static HomeAssistantPublishingConfigurationStoreError unsupportedSchema(std::int64_t version) { return {Case::unsupportedSchema, version}; }
    // The version found, for `unsupportedSchema`.
    std::int64_t schemaVersion() const { return caseNumber(); }
};

// Whether and under which identifier the Mac's status goes to Home Assistant, and which earlier
// identifiers still have discovery entries on the broker to retire. An absent removal list and an
// empty one are different values: the file keeps the difference.
struct HomeAssistantPublishingConfiguration {
    static constexpr std::int64_t currentSchemaVersion = 1;
    static constexpr std::size_t maximumRemovalIdentifiers = 4;

    std::int64_t schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    std::string instanceIdentifier;
    std::optional<std::vector<std::string>> discoveryRemovalIdentifiers;

    // Throws HomeAssistantPublishingConfigurationStoreError. The identifiers are tried through the
    // exporter itself, so a valid record can always be turned into documents.
    void validate() const;

    bool operator==(const HomeAssistantPublishingConfiguration&) const = default;
};

// "home-assistant-publishing.json": no cache, no size bound, unknown keys ignored; a file that
// fails to load stays where it is.
struct HomeAssistantPublishingConfigurationStore {
    // Far above any valid configuration; a larger file is moved aside unread.
    static constexpr std::size_t maximumFileBytes = 1u << 20;

    std::filesystem::path fileURL;

    // Nothing when there is no file; read, decoding and validation errors are passed on
    // (Files::DocumentTooLargeError above maximumFileBytes).
    std::optional<HomeAssistantPublishingConfiguration> load() const;
    // Validates, writes atomically (pretty-printed, sorted keys) and compares what it reads back.
    void save(const HomeAssistantPublishingConfiguration& configuration) const;
};

ZOLVAT_DECLARE_CODING(HomeAssistantPublishingConfiguration)

}  // namespace zolvat
