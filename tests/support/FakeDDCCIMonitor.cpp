/*
 * Plays the display's end of an I2C_RDWR ioctl, with no device behind it. Control walks the
 * messages of a transaction in order, fills reads from the current reply, logs the bytes and lets
 * writes change the luminance that later reads report.
 */
#include "tests/support/FakeDDCCIMonitor.hpp"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>

#include "platform/sim/SimulatedDDCCIBus.hpp"

namespace zolvat::testing {

Bytes FakeDDCCIMonitor::reply() const {
    // Source address, length, "get VCP reply", result, feature 0x10, type, maximum, current.
    Bytes reply{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, static_cast<std::uint8_t>(maximum >> 8),
                static_cast<std::uint8_t>(maximum & 0xFF), static_cast<std::uint8_t>(luminance >> 8),
                static_cast<std::uint8_t>(luminance & 0xFF)};
    // The checksum is seeded with the host's address on the bus as the display sees it.
    std::uint8_t checksum = 0x50;
    // With the defaults 42 and 100 the XOR ends at 0xEA.
    for (std::uint8_t byte : reply) checksum ^= byte;
    reply.push_back(checksum);
    return reply;
}

int FakeDDCCIMonitor::control(unsigned long request, void* argument) {
    if (request != I2C_RDWR) {
        errno = ENOTTY;
        return -1;
    }
    auto* transaction = static_cast<i2c_rdwr_ioctl_data*>(argument);
    for (std::uint32_t i = 0; i < transaction->nmsgs; ++i) {
        i2c_msg& message = transaction->msgs[i];
        const bool read = (message.flags & I2C_M_RD) != 0;
        // A refusal ends the transaction midway: the refused message is not logged, but earlier
        // ones stay logged and applied.
        if ((read && refusesReads) || (!read && refusesWrites)) {
            errno = ENXIO;
            return -1;
        }
        if (read) {
            Bytes answer = reply();
            // Cuts or zero-pads the 11-byte reply to the caller's length, so the copy cannot run
            // past its buffer.
            answer.resize(message.len, 0);
            std::copy(answer.begin(), answer.end(), message.buf);
        }
        // Logged after the fill, so a read's entry holds the answer.
        messages.push_back({message.addr, read, Bytes(message.buf, message.buf + message.len)});
        if (!read && !ignoresSets) {
            auto value = platform::SimulatedDDCCIBus::luminanceSetValue(messages.back().bytes);
            if (value && *value <= maximum) luminance = *value;
        }
    }
    return static_cast<int>(transaction->nmsgs);
}

}  // namespace zolvat::testing
