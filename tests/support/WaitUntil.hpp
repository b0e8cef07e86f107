#pragma once

#include <chrono>
#include <functional>

namespace zolvat::testing {

// What another process or thread does can only be seen from outside; this polls `condition` until
// it holds, false once `timeout` has passed.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(90));

}  // namespace zolvat::testing
