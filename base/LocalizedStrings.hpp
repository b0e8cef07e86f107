#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace zolvat {

// A user-visible text in the user's language. Texts are keyed by their English form, so the key
// itself is the answer when no translation is registered.
std::string localizedString(std::string_view key);

// The localized format of `key` with its "%@" placeholders filled by `values`, in order; extra
// placeholders stay as they are, extra values are ignored.
std::string localizedFormat(std::string_view key, std::initializer_list<std::string> values);

// Installs the translations of the user's language (English key -> text), replacing any earlier
// table; an empty table goes back to English. Thread-safe.
void registerLocalizedStrings(std::map<std::string, std::string, std::less<>> table);

}  // namespace zolvat
