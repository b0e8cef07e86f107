/*
 * Gives keychain status codes a std::error_category, so a failure can travel as a
 * std::system_error with readable text, and implements the keychain that stores nothing. The
 * category turns a code into an English sentence. The unavailable keychain ignores its arguments
 * and answers notAvailable to each operation.
 */
#include "platform/Keychain.hpp"

namespace zolvat::platform {

namespace {

class KeychainStatusCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "OSStatus"; }
    std::string message(int status) const override {
        switch (status) {
            case KeychainStatusCode::duplicateItem: return "The specified item already exists in the keychain.";
            case KeychainStatusCode::itemNotFound: return "The specified item could not be found in the keychain.";
            case KeychainStatusCode::ioError: return "An input/output error occurred.";
            case KeychainStatusCode::parameterError: return "One or more parameters passed to a function were not valid.";
            case KeychainStatusCode::decodeError: return "Unable to decode the provided data.";
            case KeychainStatusCode::notAvailable: return "No keychain is available.";
            // Codes without a sentence of their own keep their number in the text; success lands
            // here too, as "status 0".
            default: return "The keychain answered with status " + std::to_string(status) + ".";
        }
    }
};

}  // namespace

// Error categories compare by address, so each caller must get this one instance; it is built on
// first use.
const std::error_category& keychainStatusCategory() {
    static const KeychainStatusCategory category;
    return category;
}

KeychainStatus UnavailableKeychain::copyData(const KeychainGenericPasswordQuery&, std::optional<Bytes>& data) {
    // Cleared so that a value left from an earlier call can't pass for this one's result.
    data.reset();
    return KeychainStatusCode::notAvailable;
}

KeychainStatus UnavailableKeychain::updateData(const KeychainGenericPasswordQuery&, const Bytes&) {
    return KeychainStatusCode::notAvailable;
}

KeychainStatus UnavailableKeychain::add(const KeychainGenericPasswordQuery&, const Bytes&, KeychainAccessibility) {
    return KeychainStatusCode::notAvailable;
}

KeychainStatus UnavailableKeychain::remove(const KeychainGenericPasswordQuery&) {
    return KeychainStatusCode::notAvailable;
}

}  // namespace zolvat::platform
