#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zolvat {

// A user-visible text in the user's language. Texts are keyed by their English form, so the key
// itself is the answer when no translation is registered.
std::string localizedString(std::string_view key);

// Installs the translations of the user's language (English key -> text), replacing any earlier
// table; an empty table goes back to English. Thread-safe.
void registerLocalizedStrings(std::map<std::string, std::string, std::less<>> table);

}  // namespace zolvat
