#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zolvat::fuzz {

struct Target {
    std::string name;
    int (*testOneInput)(const std::uint8_t* data, std::size_t size);
};

// Every fuzz target linked into the replay driver.
const std::vector<Target>& targets();

}  // namespace zolvat::fuzz
