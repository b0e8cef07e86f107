#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/UserDefaults.hpp"
#include "ui/Node.hpp"

namespace zolvat {

// The orange line under the controls of `keys` while the last change of one of them could not be
// saved: what went wrong, and that the control shows the stored value. None otherwise.
std::optional<ui::Node> settingSaveFailureCaption(const UserDefaults& defaults,
                                                  std::initializer_list<std::string_view> keys);
// The line under every energy-profile picker: a profile is saved with the floor it brings.
std::optional<ui::Node> energyProfileSaveFailureCaption(const UserDefaults& defaults);

}  // namespace zolvat
