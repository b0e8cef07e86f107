#pragma once

#include <optional>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/UserDefaults.hpp"

namespace zolvat {

// Data values in the user defaults. The defaults file keeps one as {"$data": "<base64>"}, so a
// data value stays apart from a text; anything else under the key reads as no data.
std::optional<Bytes> dataForKey(const UserDefaults& defaults, std::string_view key);
void setData(UserDefaults& defaults, std::string_view key, const Bytes& data);

}  // namespace zolvat
