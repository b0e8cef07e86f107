#include "platform/linux/MachineIdentifier.hpp"

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"
#include "base/Files.hpp"

namespace zolvat::platform {

namespace {
// A machine identifier is 32 hexadecimal digits and a line break.
constexpr std::size_t kMaximumMachineIdentifierBytes = 64;
constexpr std::size_t kMachineDigestDigits = 12;
}  // namespace

std::optional<std::string> derivedMachineIdentifier(std::string_view purpose,
                                                    const std::filesystem::path& machineIDFile) {
    std::string identifier;
    try {
        // Some systems keep it behind a link (to /var/lib/dbus/machine-id or the other way round).
        identifier = stringFromBytes(Files::readFile(std::filesystem::canonical(machineIDFile), kMaximumMachineIdentifierBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    while (!identifier.empty() && (identifier.back() == '\n' || identifier.back() == ' ')) identifier.pop_back();
    if (identifier.empty()) return std::nullopt;
    // Keyed by purpose, so the name given to a broker tells nothing of the machine's other names.
    const Bytes digest = Crypto::sha256("zolvat:" + std::string(purpose) + ":" + identifier);
    return "zolvat-" + hexEncoded(digest).substr(0, kMachineDigestDigits);
}

}  // namespace zolvat::platform
