#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/Bytes.hpp"

namespace zolvat::testing {

// A DDC/CI monitor standing at the I2C_RDWR ioctl of its bus: it records every message and answers
// each read with a luminance reply of `luminance` out of `maximum`, as a display puts it on the wire;
// a luminance set frame within the range changes `luminance` unless it `ignoresSets`.
struct FakeDDCCIMonitor {
    struct Message {
        std::uint16_t address;
        bool read;
        Bytes bytes;
        bool operator==(const Message&) const = default;
    };

    std::uint16_t luminance = 42;
    std::uint16_t maximum = 100;
    bool refusesWrites = false;
    bool refusesReads = false;
    bool ignoresSets = false;
    std::vector<Message> messages;
    std::vector<std::chrono::milliseconds> waits;

    // The luminance reply the monitor gives now.
    Bytes reply() const;
    // The ioctl: I2C_RDWR only (ENOTTY otherwise); ENXIO for a refused message.
    int control(unsigned long request, void* argument);
};

}  // namespace zolvat::testing
