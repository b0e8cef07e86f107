#pragma once

// The one read path of both daemons over the SMC user client: key information, then the key's
// bytes, with every reply checked. It only reads; no write command is ever sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/Clock.hpp"
#include "core/sensors/SMCRawReading.hpp"
#include "platform/SMCConnection.hpp"

namespace zolvat {

// Why one read failed; each daemon maps these to its own error cases.
enum class SMCReadFault { unavailable, invalidKey, keyNotFound, driverFailure, firmwareRejection, invalidMetadata };

// The key as a four-character code, first byte most significant; none unless exactly 4 bytes.
std::optional<std::uint32_t> smcKeyCode(std::string_view key);

// The type code as text; none unless all four bytes are printable ASCII.
std::optional<std::string> smcTypeText(std::uint32_t code);

class SMCKeyReader {
public:
    // Gives `unavailable` when the user client cannot be opened.
    static std::variant<SMCKeyReader, SMCReadFault> open(const platform::SMCConnectionOpener& opener,
                                                         const Clock& clock);

    // The key's reading, stamped `capturedAt`, or the time just after the read when none.
    std::variant<SMCRawReading, SMCReadFault> read(std::string_view key,
                                                   std::optional<Date> capturedAt = std::nullopt);

private:
    SMCKeyReader(std::unique_ptr<platform::SMCConnection> connection, const Clock& clock)
        : connection_(std::move(connection)), clock_(&clock) {}

    std::unique_ptr<platform::SMCConnection> connection_;
    const Clock* clock_;
};

}  // namespace zolvat
