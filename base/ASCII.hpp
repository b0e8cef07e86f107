#pragma once

// Letter case of texts whose form is fixed whatever the user's locale (identifiers, UUIDs,
// hexadecimal digests): only A-Z change, every other byte stays as it is.

#include <string>
#include <string_view>

namespace zolvat {

std::string asciiLowercased(std::string_view text);

}  // namespace zolvat
