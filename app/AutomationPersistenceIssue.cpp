/*
 * Turns a recorded load or save problem into the localized sentence for the user, by choosing a
 * sentence for the failure and putting the list's name into it.
 */
#include "app/AutomationPersistenceIssue.hpp"

#include <array>

#include "base/LocalizedStrings.hpp"

namespace zolvat {

namespace {
// Kept in the order of the enumerators, rules before hooks; a new domain needs its name at the
// matching place.
constexpr std::array<std::string_view, 2> kDomainNames{"rules", "hooks"};

// Replaces the first "%@" only. A translation that lacks the placeholder is returned unchanged.
std::string replacingName(std::string sentence, const std::string& name) {
    auto position = sentence.find("%@");
    if (position != std::string::npos) sentence.replace(position, 2, name);
    return sentence;
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(AutomationPersistenceDomain, kDomainNames)

std::string displayName(AutomationPersistenceDomain domain) {
    return localizedString(domain == AutomationPersistenceDomain::rules ? "automation rules" : "lid hooks");
}

std::string AutomationPersistenceIssue::message() const {
    // The name is localized on its own before it goes into the sentence, so both texts need a
    // translation.
    std::string name = displayName(domain);
    switch (failure) {
        case AutomationPersistenceFailure::quarantined:
            return replacingName(localizedString("Saved data for %@ could not be restored. The unreadable data was "
                                                 "quarantined and this list started empty."),
                                 name);
        case AutomationPersistenceFailure::quarantineFailed:
            return replacingName(localizedString("Saved data for %@ could not be restored or quarantined. The original "
                                                 "data was preserved; no replacement will be written."),
                                 name);
        case AutomationPersistenceFailure::saveFailed:
            return replacingName(
                localizedString("Changes to %@ could not be saved. The last durable version was restored."), name);
    }
    // Reached only by a value outside the three enumerators; a new failure needs its own case
    // above, or its message would be empty.
    return {};
}

}  // namespace zolvat
