#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace zolvat::platform {

// The real Linux machine's wording of the texts that name the Mac or its services, keyed by the
// text as the system specifies it, the way a translation is keyed by its English form. A format
// keeps its "%@" placeholders in the order of its key. Texts that name nothing of the Mac have no
// entry and show as specified. A new text that names the Mac gets its entry here, and reaches the
// person through localizedString; the wording sweep of the application's tests finds one that
// does not.
const std::map<std::string, std::string, std::less<>>& linuxWording();

// Makes the Linux wording what every localized text answers with. Only the real Linux platform
// installs it; the simulated Mac keeps the specified texts.
void installLinuxWording();
// The same wording with the bundled tools named by their full path inside `mainBundle`, the
// running bundle, so that a person can type what a text tells them to run.
std::map<std::string, std::string, std::less<>> linuxWording(const std::filesystem::path& mainBundle);
void installLinuxWording(const std::filesystem::path& mainBundle);

}  // namespace zolvat::platform
