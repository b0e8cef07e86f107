#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Observable.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionEnrollment.hpp"
#include "companion/ZolvatCompanionMessage.hpp"
#include "companion/ZolvatCompanionStatus.hpp"
#include "platform/NetworkConnection.hpp"
#include "platform/Keychain.hpp"
#include "platform/SecureEnclave.hpp"

namespace zolvat {

// A pairing that waits for the user to compare the code and decide.
struct PendingCompanionPairing {
    UUID id;
    std::string deviceName;
    ZolvatCompanionPlatform platform = ZolvatCompanionPlatform::iPhone;
    std::string shortAuthenticationString;  // "ddd ddd"

    bool operator==(const PendingCompanionPairing&) const = default;
};

// A display-wake request that waits for the user until its packet expires.
struct PendingCompanionRequest {
    enum class Kind { displayWake };

    UUID id;  // the request's idempotency key
    UUID missionID;
    std::string deviceName;
    Kind kind = Kind::displayWake;
    std::int64_t expiresAtMilliseconds = 0;
    ZolvatCompanionMessage message;

    // Kind and message are not compared.
    bool operator==(const PendingCompanionRequest& other) const {
        return id == other.id && missionID == other.missionID && deviceName == other.deviceName &&
               expiresAtMilliseconds == other.expiresAtMilliseconds;
    }
};

// What the companion settings show; only the service writes it.
// Whether the paired device stored in the keychain is known: read when the service is made, and
// again at a start after a failed read. A pairing replaces only what was read.
enum class CompanionEnrollmentRead { waiting, read, failed };

struct CompanionServiceFields {
    Observable<bool> isListening{false};
    Observable<bool> isConnected{false};
    Observable<std::optional<PendingCompanionPairing>> pendingPairing;
    Observable<std::optional<PendingCompanionRequest>> pendingRequest;
    Observable<std::optional<ZolvatCompanionEnrollment>> enrollment;
    Observable<CompanionEnrollmentRead> enrollmentRead{CompanionEnrollmentRead::waiting};
    Observable<std::optional<std::string>> lastError;
    // Why the started listener does not run: the failure that stopped it; none while it runs and
    // once its owner stops it.
    Observable<std::optional<std::string>> startFailure;
    // Why the display-wake request the person allowed last did not wake the display; none once a
    // wake was carried out or a new request waits.
    Observable<std::optional<std::string>> displayWakeFailure;
    // Whether the local network can find the listener, as last told; none while stopped.
    Observable<std::optional<platform::NetworkAdvertisementState>> advertisement;
    // Why the identity's keys are kept in software; none while this machine's TPM holds them,
    // unusable elsewhere. At first what the key store would make, then what the loaded identity holds.
    Observable<std::optional<platform::SoftwareKeyReason>> softwareKeyReason{platform::SoftwareKeyReason{}};
    // The enrollment's read, a start, a pairing's save or an unpair waits for the keyring (which may be asking the person
    // to unlock it).
    Observable<bool> isWaitingForKeychain{false};
    // Why the paired device could not be read, stored or removed; none once it was, and while it waits.
    Observable<std::optional<std::string>> enrollmentFailure;
    // The stored identity's keys can no longer be used (the TPM that held them was cleared or
    // replaced): only a new identity, and a new pairing, lets the companion work again.
    Observable<bool> identityKeysLost{false};
    // What guards keys kept in software: the keychain's own storage.
    Observable<platform::KeychainStorage> keyStorage{platform::KeychainStorage::keyring};
};

// The controller's side of the companion link, installed once at launch.
struct CompanionHandlers {
    std::function<ZolvatCompanionStatus()> statusProvider;
    std::function<std::vector<ZolvatCompanionReceiptSummary>()> receiptsProvider;
    // Whether the request was carried out.
    std::function<bool(const ZolvatCompanionMessage&)> requestHandler;
};

// The companion link: a listener for one paired device at a time.
class CompanionServing {
public:
    virtual ~CompanionServing() = default;
    // Stores the handlers; calls none of them.
    virtual void setHandlers(CompanionHandlers handlers) = 0;
    // Whether a companion request waits for the user's approval.
    virtual bool hasPendingRequest() const = 0;
    virtual void start() = 0;
    // Cancels the listener, pairing, session and any pending request.
    virtual void stop() = 0;
    // Tells a connected companion that a mission started or ended.
    virtual void notifyMissionChange(const UUID& missionID) = 0;

    virtual const CompanionServiceFields& fields() const = 0;
    // The user's answers to a pairing code and to a pending request.
    virtual void approvePairing() = 0;
    virtual void rejectPairing() = 0;
    // Forgets the paired device.
    virtual void unpair() = 0;
    // Replaces an identity whose keys were lost with a new one, forgetting the paired device (it
    // pairs again), then starts.
    virtual void makeNewIdentity() = 0;
    virtual void approvePendingRequest() = 0;
    virtual void rejectPendingRequest() = 0;
};

}  // namespace zolvat
