/*
 * Turns the faults that the shared key reader returns into thrown errors, so callers get readings
 * by value. The reader is opened during construction, so a connection that exists has an open
 * reader. An unknown key is the one fault that can become an ordinary answer, through
 * readIfPresent.
 */
#include "daemons/fan-guardian/GuardianSMCReadConnection.hpp"

#include <array>
#include <string>

namespace zolvat {
namespace {

// The last case sits after the switch so that a value outside the named faults still yields an
// error.
GuardianSMCReadError::Case guardianCase(SMCReadFault fault) {
    switch (fault) {
        case SMCReadFault::unavailable: return GuardianSMCReadError::Case::unavailable;
        case SMCReadFault::invalidKey: return GuardianSMCReadError::Case::invalidKey;
        case SMCReadFault::keyNotFound: return GuardianSMCReadError::Case::keyNotFound;
        case SMCReadFault::driverFailure: return GuardianSMCReadError::Case::driverFailure;
        case SMCReadFault::invalidMetadata: return GuardianSMCReadError::Case::invalidMetadata;
        case SMCReadFault::firmwareRejection: break;
    }
    return GuardianSMCReadError::Case::firmwareRejection;
}

// Throwing while the member is being initialised means a failed opening leaves no connection
// object behind.
SMCKeyReader openReader(const platform::SMCConnectionOpener& opener, const Clock& clock) {
    auto opened = SMCKeyReader::open(opener, clock);
    if (auto* fault = std::get_if<SMCReadFault>(&opened)) throw GuardianSMCReadError(guardianCase(*fault));
    return std::move(std::get<SMCKeyReader>(opened));
}

}  // namespace

GuardianSMCReadConnection::GuardianSMCReadConnection(const platform::SMCConnectionOpener& opener, const Clock& clock)
    : reader_(openReader(opener, clock)) {}

SMCRawReading GuardianSMCReadConnection::read(std::string_view key, std::optional<Date> capturedAt) {
    auto result = reader_.read(key, capturedAt);
    if (auto* fault = std::get_if<SMCReadFault>(&result)) throw GuardianSMCReadError(guardianCase(*fault));
    return std::move(std::get<SMCRawReading>(result));
}

std::optional<SMCRawReading> GuardianSMCReadConnection::readIfPresent(std::string_view key,
                                                                      std::optional<Date> capturedAt) {
    try {
        return read(key, capturedAt);
    } catch (const GuardianSMCReadError& error) {
        // Only the controller's "no such key" means absent. The bare rethrow keeps the other
        // errors as they were, so a failed read is not recorded as a missing key.
        if (error.kind() == GuardianSMCReadError::Case::keyNotFound) return std::nullopt;
        throw;
    }
}

}  // namespace zolvat
