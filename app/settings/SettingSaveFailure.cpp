#include "app/settings/SettingSaveFailure.hpp"

#include <algorithm>

#include "base/LocalizedStrings.hpp"

namespace zolvat {

std::optional<ui::Node> settingSaveFailureCaption(const UserDefaults& defaults,
                                                  std::initializer_list<std::string_view> keys) {
    const auto failure = defaults.saveFailure();
    if (!failure || std::find(keys.begin(), keys.end(), failure->key) == keys.end()) return std::nullopt;
    return ui::Text(localizedFormat("This change could not be saved: %@. The setting shows what is stored.",
                                    {failure->message}))
        .font("caption")
        .foreground("orange")
        .id("settings.saveFailure");
}

}  // namespace zolvat
