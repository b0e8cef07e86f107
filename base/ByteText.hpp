#pragma once

// Bytes read as text in place, for parsers that take text. Apart from Bytes.hpp, which nearly
// every source includes.

#include <string_view>

#include "base/Bytes.hpp"

namespace zolvat {

// Valid while `bytes` lives unchanged.
inline std::string_view textView(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zolvat
