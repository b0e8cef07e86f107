/*
 * Turns the shared key reader's fault results into exceptions for the helper. Opening and reading
 * both yield either a value or a fault, and each fault goes through one mapping before it is
 * thrown.
 */
#include "daemons/hardware-helper/SMCReadConnection.hpp"

#include <array>
#include <string>

#include "platform/KernelInfo.hpp"

namespace zolvat {
namespace {

SMCReadError::Case helperCase(SMCReadFault fault) {
    switch (fault) {
        case SMCReadFault::unavailable: return SMCReadError::Case::unavailable;
        case SMCReadFault::invalidKey: return SMCReadError::Case::invalidKey;
        case SMCReadFault::driverFailure: return SMCReadError::Case::driverFailure;
        case SMCReadFault::invalidMetadata: return SMCReadError::Case::invalidMetadata;
        // Both leave the switch for the return below it, so an unknown key looks like a refused
        // one.
        case SMCReadFault::keyNotFound:
        case SMCReadFault::firmwareRejection: break;
    }
    return SMCReadError::Case::firmwareRejection;
}

SMCKeyReader openReader(const platform::SMCConnectionOpener& opener, const Clock& clock) {
    auto opened = SMCKeyReader::open(opener, clock);
    if (auto* fault = std::get_if<SMCReadFault>(&opened)) throw SMCReadError(helperCase(*fault));
    return std::move(std::get<SMCKeyReader>(opened));
}

}  // namespace

// A fault while opening throws from the initializer, so a constructed connection has an open
// reader.
SMCReadConnection::SMCReadConnection(const platform::SMCConnectionOpener& opener, const Clock& clock)
    : reader_(openReader(opener, clock)) {}

SMCRawReading SMCReadConnection::read(std::string_view key) {
    auto result = reader_.read(key);
    // Once the fault is ruled out, the result holds the reading, so the get below cannot throw.
    if (auto* fault = std::get_if<SMCReadFault>(&result)) throw SMCReadError(helperCase(*fault));
    return std::move(std::get<SMCRawReading>(result));
}

std::optional<std::string> hardwareModelIdentifier() { return platform::kernelString("hw.model"); }

}  // namespace zolvat
