#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Bytes.hpp"

namespace zolvat {

// An encoder's document as text; none when the encoder refuses, so an export never shows a
// document that does not validate.
std::optional<std::string> evidenceDocumentText(const std::function<Bytes()>& encode);

}  // namespace zolvat
