/*
 * Checks a launchd property list from its raw bytes down to single values. The reader bounds and
 * parses the data; the other checks judge values and answer false when a value has the wrong type.
 * Key sets are compared exactly, so an additional key fails just as a missing one does.
 */
#include "core/helper/LaunchDaemonManifestChecks.hpp"

#include <algorithm>

namespace zolvat::LaunchDaemonManifestChecks {

using platform::PropertyListValue;

std::optional<ReadFailure> readTopLevelDictionary(std::string_view data, std::size_t maximumBytes,
                                                  PropertyListValue& root) {
    if (data.empty()) return ReadFailure::malformed;
    // Exactly maximumBytes still passes; the bound comes first so that the parser's input stays
    // limited.
    if (data.size() > maximumBytes) return ReadFailure::oversized;
    auto parsed = platform::parsePropertyList(data);
    if (!parsed || parsed->dictionary() == nullptr) return ReadFailure::malformed;
    // Written only on success, so a failed read leaves the caller's value as it was.
    root = std::move(*parsed);
    return std::nullopt;
}

bool hasExactlyKeys(const PropertyListValue::Dictionary& dictionary, std::initializer_list<std::string_view> keys) {
    // Equal sizes and every expected key present leave no room for another key. This needs
    // distinct keys: asking for "a" twice would accept a dictionary of "a" and "b".
    if (dictionary.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return dictionary.contains(key); });
}

bool isText(const PropertyListValue& value, std::string_view expected) {
    const std::string* text = value.string();
    return text != nullptr && *text == expected;
}

bool advertisesOnlyMachService(const PropertyListValue& value, std::string_view service) {
    const auto* services = value.dictionary();
    if (services == nullptr || !hasExactlyKeys(*services, {service})) return false;
    // The key check has proved that there is exactly one entry, so the first is the service's.
    const bool* offered = services->begin()->second.boolean();
    return offered != nullptr && *offered;
}

bool requiresSpawnConstraint(const PropertyListValue& value, std::string_view teamIdentifier,
                             std::string_view signingIdentifier) {
    const auto* constraint = value.dictionary();
    // The key check has to come first: it guarantees that both lookups below find an entry to
    // dereference.
    return constraint != nullptr && hasExactlyKeys(*constraint, {"team-identifier", "signing-identifier"}) &&
           isText(constraint->find("team-identifier")->second, teamIdentifier) &&
           isText(constraint->find("signing-identifier")->second, signingIdentifier);
}

}  // namespace zolvat::LaunchDaemonManifestChecks
