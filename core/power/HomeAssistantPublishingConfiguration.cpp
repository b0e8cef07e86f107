/*
 * Checks, encodes and stores the record that controls publishing to Home Assistant. Saving
 * validates the record, writes it and reads it back through the same checked path that loading
 * uses, so both directions obey one set of rules. Whether an identifier is usable is decided by
 * building the exporter's documents and discarding them, not by a second copy of its rules.
 */
#include "core/power/HomeAssistantPublishingConfiguration.hpp"

#include <array>
#include <limits>
#include <set>
#include <string_view>

#include "base/Files.hpp"
#include "base/RecordCoding.hpp"
#include "core/power/HomeAssistantStatusExporter.hpp"

namespace zolvat {

namespace {

using PublishingStoreError = HomeAssistantPublishingConfigurationStoreError;

// This one table drives both encode and decode. A member added to the struct but not here would be
// neither written nor read, and the comparison at the end of save would fail whenever it differs
// from its default.
const auto kFields = recordFields<HomeAssistantPublishingConfiguration>(
    field("schemaVersion", &HomeAssistantPublishingConfiguration::schemaVersion),
    field("isEnabled", &HomeAssistantPublishingConfiguration::isEnabled),
    field("instanceIdentifier", &HomeAssistantPublishingConfiguration::instanceIdentifier),
    field("discoveryRemovalIdentifiers", &HomeAssistantPublishingConfiguration::discoveryRemovalIdentifiers));

// Runs the builder only for its exceptions and turns them into invalidConfiguration, so that
// validate reports exporter failures as its own error type.
template <class Build>
void requireBuildable(Build build) {
    try {
        build();
    } catch (const std::exception&) {
        throw PublishingStoreError(PublishingStoreError::Case::invalidConfiguration);
    }
}

HomeAssistantPublishingConfiguration decodeCheckedPublishing(const std::filesystem::path& path) {
    Bytes bytes = Files::readStoredDocument(path, HomeAssistantPublishingConfigurationStore::maximumFileBytes);
    auto configuration = decodeJSON<HomeAssistantPublishingConfiguration>(stringFromBytes(bytes));
    configuration.validate();
    return configuration;
}

}  // namespace

void HomeAssistantPublishingConfiguration::validate() const {
    // Checked first, so a record of another version is reported as such and not as an invalid one.
    if (schemaVersion != currentSchemaVersion) throw PublishingStoreError::unsupportedSchema(schemaVersion);
    // Applies to a disabled record too: a default-constructed one has an empty identifier and is
    // rejected.
    requireBuildable([&] { HomeAssistantStatusExporter::discoveryDocuments(instanceIdentifier); });
    const std::vector<std::string> removals = discoveryRemovalIdentifiers.value_or(std::vector<std::string>{});
    // A set drops repeats, so "a", "b", "a" gives 2 against 3 and is refused. An absent list
    // counts as empty here and passes.
    if (removals.size() > maximumRemovalIdentifiers ||
        std::set<std::string>(removals.begin(), removals.end()).size() != removals.size()) {
        throw PublishingStoreError(PublishingStoreError::Case::invalidConfiguration);
    }
    for (const std::string& identifier : removals) {
        requireBuildable([&] { HomeAssistantStatusExporter::discoveryRemovalDocuments(identifier); });
    }
}

void Coding<HomeAssistantPublishingConfiguration>::encode(Encoder& encoder,
                                                          const HomeAssistantPublishingConfiguration& value) {
    kFields.encode(encoder, value);
}

HomeAssistantPublishingConfiguration Coding<HomeAssistantPublishingConfiguration>::decode(const Decoder& decoder) {
    return kFields.decode(decoder);
}

std::optional<HomeAssistantPublishingConfiguration> HomeAssistantPublishingConfigurationStore::load() const {
    if (!Files::linkStatus(fileURL)) return std::nullopt;
    return decodeCheckedPublishing(fileURL);
}

void HomeAssistantPublishingConfigurationStore::save(const HomeAssistantPublishingConfiguration& configuration) const {
    // Comes before any disk access, so an invalid record leaves the existing file untouched.
    configuration.validate();
    Files::createOwnerOnlyDirectories(fileURL.parent_path());
    Files::writeAtomically(fileURL, encodeJSON(configuration, {}, JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = true}));
    // The new file is already in place here, and a mismatch does not restore the old one. Errors
    // from reading or decoding pass through as they are; readBackFailed means a missing file or a
    // different record.
    if (!Files::linkStatus(fileURL) || decodeCheckedPublishing(fileURL) != configuration) {
        throw PublishingStoreError(PublishingStoreError::Case::readBackFailed);
    }
}

}  // namespace zolvat
