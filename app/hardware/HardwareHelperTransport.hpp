#pragma once

// The application's only channel to the hardware helper: one fresh session per request, pinned to
// the helper executable of this very bundle, one reply under a short deadline, checked against
// the request before anyone sees it.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/CaseError.hpp"
#include "base/MainLoop.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

class PrivilegedServiceConnector;

class HardwareHelperTransportError : public CaseError<HardwareHelperTransportError> {
public:
    ZOLVAT_ERROR_CASES(
        protocolRejected,
        timedOut,
        unexpectedResponse,
        unexpectedServiceBuild,
        guardianUnavailable,
        peerPinUnavailable)

    explicit HardwareHelperTransportError(Case kind);
    static HardwareHelperTransportError protocolRejected(HardwareHelperRejectionCode code);

    // Present only for `protocolRejected`.
    std::optional<HardwareHelperRejectionCode> rejectionCode() const { return code_; }
    // The user's text; also what() gives.
    const std::string& localizedDescription() const { return message(); }
    bool operator==(const HardwareHelperTransportError&) const = default;

private:
    HardwareHelperTransportError(Case kind, std::optional<HardwareHelperRejectionCode> code);
    std::optional<HardwareHelperRejectionCode> code_;
};

// The text of any error on the way to the helper, as the user sees it.
std::string hardwareHelperErrorText(const std::exception_ptr& error);

class HardwareHelperTransport {
public:
    using Result = std::variant<HardwareHelperResponseEnvelope, std::exception_ptr>;
    using Completion = std::function<void(Result)>;

    // How long a request may wait for its reply: health checks are short, reads take longer.
    static double deadline(HardwareHelperRequest request);

    // The helper of this very bundle pins the peer's code; the root helper that the application
    // cannot examine is vouched for by the copy at `installedHelperExecutable`, which must be the
    // same code.
    HardwareHelperTransport(MainLoop& loop, PrivilegedServiceConnector& connector,
                            const platform::CodeIdentityService& codeIdentity, std::filesystem::path helperExecutable,
                            std::filesystem::path installedHelperExecutable = systemInstalledHelperExecutable())
        : loop_(loop),
          connector_(connector),
          codeIdentity_(codeIdentity),
          helperExecutable_(std::move(helperExecutable)),
          installedHelperExecutable_(std::move(installedHelperExecutable)) {}

    // The helper the suite's installer put in root's copy of the bundle.
    static std::filesystem::path systemInstalledHelperExecutable();

    // Sends one request; `completion` runs once, on the loop, never inside this call, with the
    // validated reply or the error: a `rejected` reply comes back as protocolRejected, one that
    // fails the response check as its HardwareHelperValidationError, no reply in time as timedOut.
    void send(HardwareHelperRequest request, Completion completion) const;

private:
    MainLoop& loop_;
    PrivilegedServiceConnector& connector_;
    const platform::CodeIdentityService& codeIdentity_;
    std::filesystem::path helperExecutable_;
    std::filesystem::path installedHelperExecutable_;
};

}  // namespace zolvat
