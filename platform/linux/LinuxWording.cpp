#include "platform/linux/LinuxWording.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat::platform {

// One table for the whole program, so that every text naming the Mac has its Linux wording in one
// place. Grouped by where the text shows; within a group, in the order a person meets it.
const std::map<std::string, std::string, std::less<>>& linuxWording() {
    static const std::map<std::string, std::string, std::less<>> kWording{
        // ---- Sleep inhibitors, as the desktop and `systemd-inhibit --list` show them ----
        {"Zolvat: Keeping Mac awake while allowing display sleep",
         "Zolvat: Keeping this computer awake while allowing display sleep"},
        {"Zolvat: Keeping Mac and display awake during an active mission",
         "Zolvat: Keeping this computer and its display awake during an active mission"},

        // ---- Menu bar and status item ----
        {"Your Mac is autonomous", "This computer is autonomous"},
        {"Zolvat — mission active, this Mac stays awake", "Zolvat — mission active, this computer stays awake"},

        // ---- Automation: rules and lid hooks ----
        {"Monitor Time Machine", "Monitor Backup Programs (restic, Borg, Timeshift and others)"},
        {"Add hooks to run scripts or Shortcuts when the lid opens or closes.",
         "Add hooks to run your own programs from the hooks folder when the lid opens or closes."},
    };
    return kWording;
}

void installLinuxWording() { registerLocalizedStrings(linuxWording()); }

}  // namespace zolvat::platform
