#pragma once

#include "base/Coding.hpp"
#include "base/Duration.hpp"

namespace zolvat {

// A duration is written and read as its plain number of seconds.
ZOLVAT_DECLARE_CODING(Seconds)

}  // namespace zolvat
