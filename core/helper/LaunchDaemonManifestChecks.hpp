#pragma once

// The checks that both privileged daemons' launchd property lists share: reading the bounded bytes
// into a top-level dictionary, exact key sets, the one advertised Mach service and the spawn
// constraint on team and signing identifier.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/PropertyList.hpp"

namespace zolvat::LaunchDaemonManifestChecks {

enum class ReadFailure { malformed, oversized };

// Empty data is malformed, more than `maximumBytes` oversized (without parsing), and so is
// anything that is not a property list whose top level is a dictionary. On success `root` holds
// the dictionary.
std::optional<ReadFailure> readTopLevelDictionary(std::string_view data, std::size_t maximumBytes,
                                                  platform::PropertyListValue& root);

bool hasExactlyKeys(const platform::PropertyListValue::Dictionary& dictionary,
                    std::initializer_list<std::string_view> keys);

// A string equal to `expected`.
bool isText(const platform::PropertyListValue& value, std::string_view expected);

// A dictionary whose only key is `service`, switched on with the Boolean true.
bool advertisesOnlyMachService(const platform::PropertyListValue& value, std::string_view service);

// A dictionary of exactly "team-identifier" and "signing-identifier", holding the expected texts.
bool requiresSpawnConstraint(const platform::PropertyListValue& value, std::string_view teamIdentifier,
                             std::string_view signingIdentifier);

}  // namespace zolvat::LaunchDaemonManifestChecks
