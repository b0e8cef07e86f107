#pragma once

#include <string>

#include "base/EnumText.hpp"
#include "base/UUID.hpp"

namespace zolvat {

// The two user-made lists that AppState keeps on disk.
enum class AutomationPersistenceDomain { rules, hooks };
ZOLVAT_DECLARE_ENUM_TEXT(AutomationPersistenceDomain)
// "automation rules", "lid hooks"
std::string displayName(AutomationPersistenceDomain domain);

enum class AutomationPersistenceFailure {
    quarantined,       // unreadable data was moved aside; the list started empty
    quarantineFailed,  // unreadable data could not be moved aside and was left in place
    saveFailed,        // a change could not be written and was undone
};

// One open load or save problem of a list, shown in its settings tab until dismissed. Kept in
// memory only. Deliberately without equality: the issue list notifies on every write.
struct AutomationPersistenceIssue {
    UUID id;
    AutomationPersistenceDomain domain = AutomationPersistenceDomain::rules;
    AutomationPersistenceFailure failure = AutomationPersistenceFailure::quarantined;
    std::string technicalDetail;  // for diagnosis only

    // The localized sentence shown to the user.
    std::string message() const;
};

}  // namespace zolvat
