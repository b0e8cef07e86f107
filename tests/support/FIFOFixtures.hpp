#pragma once

#include <filesystem>
#include <functional>

namespace zolvat::testing {

// Makes a FIFO at `path` (where a file of the system is expected) and answers whether `operation`
// ends without anyone ever writing to it. An operation stuck opening or reading the FIFO is freed
// afterwards by a writer that comes and goes, so a failing test ends instead of hanging.
bool endsWithoutWaitingOnFIFO(const std::filesystem::path& path, const std::function<void()>& operation);

}  // namespace zolvat::testing
