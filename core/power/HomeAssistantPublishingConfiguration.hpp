#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "base/Error.hpp"

namespace zolvat {

class HomeAssistantPublishingConfigurationStoreError : public Error {
public:
    enum class Case { unsupportedSchema, invalidConfiguration, readBackFailed };

    explicit HomeAssistantPublishingConfigurationStoreError(Case kind, std::int64_t schemaVersion = 0);
    static HomeAssistantPublishingConfigurationStoreError unsupportedSchema(std::int64_t version) {
        return HomeAssistantPublishingConfigurationStoreError(Case::unsupportedSchema, version);
    }
    Case kind() const { return kind_; }
    // The version found, for `unsupportedSchema`.
    std::int64_t schemaVersion() const { return schemaVersion_; }
    bool operator==(const HomeAssistantPublishingConfigurationStoreError& other) const {
        return kind_ == other.kind_ && schemaVersion_ == other.schemaVersion_;
    }

private:
    Case kind_;
    std::int64_t schemaVersion_;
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
