#include "platform/linux/DMIMachineModel.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

constexpr std::size_t kKeptBytesOfLongIdentifier = 23;
constexpr std::size_t kDigestDigits = 8;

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
    std::string trimmed = value->substr(first, value->find_last_not_of(" \t\r\n") - first + 1);
    if (std::find(kPlaceholders.begin(), kPlaceholders.end(), lowercased(trimmed)) != kPlaceholders.end()) {
        return std::nullopt;
    }
    return trimmed;
}

bool isWordByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The runs of ASCII letters and digits, in order.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (isWordByte(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool isIdentifier(std::string_view text) {
    return !text.empty() && text.size() <= DMIMachineModel::maximumIdentifierBytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return isWordByte(c) || c == ','; });
}

std::string firstWord(std::string_view text) { return std::string(text.substr(0, text.find_first_of(" \t"))); }

std::string bounded(std::string identifier) {
    if (identifier.size() <= DMIMachineModel::maximumIdentifierBytes) return identifier;
    const std::string digest = hexEncoded(Crypto::sha256(identifier)).substr(0, kDigestDigits);
    return identifier.substr(0, kKeptBytesOfLongIdentifier) + "," + digest;
}

}  // namespace

std::optional<MachineModel> DMIMachineModel::make(const std::optional<std::string>& vendor,
                                                  const std::optional<std::string>& productName,
                                                  const std::optional<std::string>& productVersion) {
    const auto maker = present(vendor);
    const auto version = present(productVersion);
    const bool modelInVersion = maker && lowercased(*maker) == "lenovo" && version;
    const auto modelName = modelInVersion ? version : present(productName);
    if (!modelName) return std::nullopt;

    const bool apple = maker && lowercased(*maker).starts_with("apple");
    if (apple && isIdentifier(*modelName)) return MachineModel{*modelName, *modelName};

    auto words = wordsOf(*modelName);
    if (words.empty()) return std::nullopt;
    const std::string makerWord = maker ? firstWord(*maker) : "";
    const auto makerWords = wordsOf(makerWord);
    // "HP" + "HP EliteBook 840 G8": the model name already says who made it.
    const bool namesMaker = words.size() >= makerWords.size() &&
                            std::equal(makerWords.begin(), makerWords.end(), words.begin(),
                                       [](const auto& a, const auto& b) { return lowercased(a) == lowercased(b); });
    std::string name = *modelName;
    if (!namesMaker) {
        words.insert(words.begin(), makerWords.begin(), makerWords.end());
        name = makerWord + " " + name;
    }
    std::string identifier;
    for (const auto& word : words) identifier += (identifier.empty() ? "" : ",") + word;
    return MachineModel{bounded(std::move(identifier)), std::move(name)};
}

std::optional<MachineModel> DMIMachineModel::read(const std::filesystem::path& folder) {
    return make(sysfs::readAttribute(folder / "sys_vendor"), sysfs::readAttribute(folder / "product_name"),
                sysfs::readAttribute(folder / "product_version"));
}

}  // namespace zolvat::platform
