/*
 * Turns three firmware strings into a readable model name and a compact identifier. Reading a DMI
 * folder only gathers the attributes and hands them to make(), so the naming rules can be
 * exercised on plain strings. There each value is first trimmed and checked against the
 * placeholders, then the model name is chosen, then the maker is prefixed unless the name already
 * starts with it. An absent value is an empty optional throughout, and without a usable model name
 * there is no result.
 */
#include "platform/linux/DMIMachineModel.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/linux/SysfsAttributes.hpp"
#include "platform/linux/SystemIdentifier.hpp"

namespace zolvat::platform {

namespace {

// Entries have to be lower case, because present() lowercases a value before comparing the whole
// of it with them.
constexpr std::array<std::string_view, 16> kPlaceholders = {
    "to be filled by o.e.m.", "system product name", "system version", "system manufacturer",
    "default string",         "not applicable",      "not specified",  "none",
    "n/a",                    "oem",                 "o.e.m.",         "invalid",
    "undefined",              "0123456789",          "1234567890",     "type1productconfigid",
};

std::string lowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return lower;
}

std::optional<std::string> present(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto first = value->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    // For "  XPS 13 \n" the first kept index is 2 and the last is 7, so 7 - 2 + 1 = 6 characters
    // remain: "XPS 13".
    std::string trimmed = value->substr(first, value->find_last_not_of(" \t\r\n") - first + 1);
    if (std::find(kPlaceholders.begin(), kPlaceholders.end(), lowercased(trimmed)) != kPlaceholders.end()) {
        return std::nullopt;
    }
    return trimmed;
}

std::string firstWord(std::string_view text) { return std::string(text.substr(0, text.find_first_of(" \t"))); }

}  // namespace

std::optional<MachineModel> DMIMachineModel::make(const std::optional<std::string>& vendor,
                                                  const std::optional<std::string>& productName,
                                                  const std::optional<std::string>& productVersion) {
    const auto maker = present(vendor);
    const auto version = present(productVersion);
    // A placeholder version is already absent here, so such a machine falls back to its product
    // name.
    const bool modelInVersion = maker && lowercased(*maker) == "lenovo" && version;
    const auto modelName = modelInVersion ? version : present(productName);
    if (!modelName) return std::nullopt;

    const auto& alphabet = SystemIdentifier::modelAlphabet;
    const bool apple = maker && lowercased(*maker).starts_with("apple");
    if (apple && SystemIdentifier::make(*modelName, alphabet) == *modelName) return MachineModel{*modelName, *modelName};

    const auto words = SystemIdentifier::words(*modelName, alphabet);
    if (words.empty()) return std::nullopt;
    const std::string makerWord = maker ? firstWord(*maker) : "";
    // Without a maker this list is empty and matches trivially, so the name gets no leading space.
    // The size test below keeps std::equal from reading past the model's words.
    const auto makerWords = SystemIdentifier::words(makerWord, alphabet);
    // "HP" + "HP EliteBook 840 G8": the model name already says who made it.
    const bool namesMaker = words.size() >= makerWords.size() &&
                            std::equal(makerWords.begin(), makerWords.end(), words.begin(),
                                       [](const auto& a, const auto& b) { return lowercased(a) == lowercased(b); });
    std::string name = namesMaker ? *modelName : makerWord + " " + *modelName;
    // Braced initializers are evaluated left to right, so the identifier is made before the name
    // is moved away.
    return MachineModel{SystemIdentifier::make(name, alphabet), std::move(name)};
}

std::optional<MachineModel> DMIMachineModel::read(const std::filesystem::path& folder) {
    return make(sysfs::readAttribute(folder / "sys_vendor"), sysfs::readAttribute(folder / "product_name"),
                sysfs::readAttribute(folder / "product_version"));
}

}  // namespace zolvat::platform
