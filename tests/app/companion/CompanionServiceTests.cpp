#include "app/companion/CompanionService.hpp"

#include <condition_variable>
#include <mutex>

#include "base/ASCII.hpp"
#include "tests/app/companion/CompanionServiceFixture.hpp"

namespace zolvat {
namespace {

using testing::CompanionServiceFixture;
using testing::TestPeer;
using Wire = ZolvatCompanionWireMessage;
using Capability = ZolvatCompanionCapability;

std::string describeCrypto(ZolvatCompanionCryptoError::Case kind) { return ZolvatCompanionCryptoError(kind).what(); }

// ---- Identity and enrollment storage ----

class CompanionIdentityTests : public CompanionServiceFixture {};

TEST_F(CompanionIdentityTests, IdentityIsCreatedOnceAndReused) {
    auto first = service->loadOrCreateIdentity();
    auto stored = service->readIdentityItem("device-id");
    ASSERT_TRUE(stored);
    std::string text(stored->begin(), stored->end());
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(text, asciiLowercased(first.deviceID.uuidString()));

    auto relaunched = makeService()->loadOrCreateIdentity();
    EXPECT_EQ(relaunched.deviceID, first.deviceID);
    EXPECT_EQ(relaunched.signingPublicKey(), first.signingPublicKey());
    EXPECT_EQ(relaunched.agreementPublicKey(), first.agreementPublicKey());
    // The identity signs with the stored key.
    Bytes data = bytesFromString("hello");
    EXPECT_TRUE(P256SigningPublicKey::fromX963Representation(first.signingPublicKey()).isValidSignature(first.sign(data), data));
}

// In the run with TPM keys the identity's keys are the TPM's blobs, and the service says so.
TEST_F(CompanionIdentityTests, TheServiceTellsWhetherTheKeysAreBoundToThisMachine) {
    const bool bound = enclave.bindsNewKeysToThisMachine();
    const std::optional<platform::SoftwareKeyReason> inSoftware =
        bound ? std::nullopt : std::optional(platform::SoftwareKeyReason{});
    EXPECT_EQ(service->fields().softwareKeyReason.value(), inSoftware);
    startAndWait(*service);
    ASSERT_TRUE(service->identity());
    EXPECT_EQ(service->fields().softwareKeyReason.value(), inSoftware);
    EXPECT_EQ(platform::TPMSecureEnclave::isTPMRepresentation(*service->readIdentityItem("signing")), bound);
    EXPECT_EQ(platform::TPMSecureEnclave::isTPMRepresentation(*service->readIdentityItem("agreement")), bound);
}

// Keys in software say why: the key store's reason, or, once a TPM can be used, that they were
// made before it; those keys stay in use, so the paired companion keeps working.
TEST_F(CompanionIdentityTests, KeysInSoftwareSayWhy) {
    using Reason = platform::SoftwareKeyReason;
    const Reason closed{Reason::Case::hardwareNotPermitted, "/dev/tpmrm0", "tss"};
    const platform::SoftwareSecureEnclave closedTPM(closed);
    auto before = makeService(&closedTPM);
    EXPECT_EQ(before->fields().softwareKeyReason.value(), closed);
    startAndWait(*before);
    const MacCompanionIdentity madeInSoftware = *before->identity();
    EXPECT_EQ(before->fields().softwareKeyReason.value(), closed);
    before.reset();

    testing::SoftwareTPM tpm;
    if (!tpm.start()) GTEST_SKIP() << "swtpm is not installed";
    const platform::TPMSecureEnclave opened(tpm.tctiConfiguration());
    auto after = makeService(&opened);
    EXPECT_EQ(after->fields().softwareKeyReason.value(), std::nullopt);  // what new keys would be
    startAndWait(*after);
    ASSERT_TRUE(after->identity());
    EXPECT_EQ(after->fields().softwareKeyReason.value(), (Reason{Reason::Case::madeBeforeHardwareWasUsable, "", ""}));
    EXPECT_EQ(after->identity()->signingPublicKey(), madeInSoftware.signingPublicKey());
}

TEST_F(CompanionIdentityTests, StoredValuesDecideAndAreNeverReplaced) {
    UUID id = UUID::random();
    service->storeIdentityItem(bytesFromString(id.uuidString()), "device-id");  // upper case is accepted
    EXPECT_EQ(service->loadOrCreateIdentity().deviceID, id);
    EXPECT_NO_THROW(service->storeIdentityItem(bytesFromString(id.uuidString()), "device-id"));  // same bytes

    testing::TemporaryDirectory other;
    testing::SwitchableKeychain otherKeychain(other / "Keychain");
    CompanionService fresh({loop, clock, otherKeychain, enclave, listeners, [] { return std::nullopt; }});
    fresh.storeIdentityItem(bytesFromString("not a uuid"), "device-id");
    try {
        fresh.loadOrCreateIdentity();
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), platform::KeychainStatusCode::duplicateItem);
    }
    EXPECT_EQ(fresh.readIdentityItem("device-id"), bytesFromString("not a uuid"));

    testing::TemporaryDirectory third;
    testing::SwitchableKeychain thirdKeychain(third / "Keychain");
    CompanionService foreignKey({loop, clock, thirdKeychain, enclave, listeners, [] { return std::nullopt; }});
    foreignKey.storeIdentityItem(Bytes(40, 1), "signing");
    EXPECT_THROW(foreignKey.loadOrCreateIdentity(), CryptoError);
    EXPECT_TRUE(foreignKey.readIdentityItem("device-id"));  // stays stored after the later failure
}

TEST_F(CompanionIdentityTests, NoSecureEnclaveMeansNoIdentity) {
    testing::UnavailableSecureEnclave none;
    auto withoutEnclave = makeService(&none);
    try {
        withoutEnclave->loadOrCreateIdentity();
        FAIL();
    } catch (const ZolvatCompanionCryptoError& error) {
        EXPECT_EQ(error.kind(), ZolvatCompanionCryptoError::Case::invalidKey);
    }
    startAndWait(*withoutEnclave);
    EXPECT_FALSE(withoutEnclave->hasListener());
    EXPECT_EQ(withoutEnclave->fields().lastError.value(), describeCrypto(ZolvatCompanionCryptoError::Case::invalidKey));
}

TEST_F(CompanionIdentityTests, EnrollmentSaveReplaceDeleteAndUnreadableItem) {
    auto enrollment = ZolvatCompanionEnrollment::make(phoneOffer(), now());
    service->saveEnrollment(enrollment);
    auto renamed = ZolvatCompanionEnrollment::make(
        ZolvatCompanionPairingOffer::make(phone.id, "Renamed", ZolvatCompanionPlatform::iPad, phone.signingPublicKey(),
                                          phone.agreementPublicKey(), Bytes(32, 1)),
        now());
    service->saveEnrollment(renamed);  // the second save updates the item
    EXPECT_EQ(service->loadEnrollment(), renamed);
    EXPECT_EQ(makeService()->fields().enrollment.value(), renamed);

    service->deleteEnrollment();
    EXPECT_EQ(service->loadEnrollment(), std::nullopt);
    EXPECT_NO_THROW(service->deleteEnrollment());

    keychain.add({CompanionService::enrollmentService, CompanionService::enrollmentAccount, false, true},
                 bytesFromString("{}"), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(makeService()->fields().enrollment.value(), std::nullopt);  // unreadable counts as unpaired
    EXPECT_EQ(keychain.remove({CompanionService::enrollmentService, CompanionService::enrollmentAccount, false, true}),
              platform::KeychainStatusCode::success);  // and was left in place

    keychain.failCopy = platform::KeychainStatusCode::ioError;
    try {
        service->saveEnrollment(enrollment);
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), platform::KeychainStatusCode::ioError);
    }
}

// A keyring whose prompt is never answered: every add waits until its operations are cancelled.
class StalledKeychain final : public platform::Keychain {
public:
    platform::KeychainStatus copyData(const platform::KeychainGenericPasswordQuery&, std::optional<Bytes>& data) override {
        data.reset();
        return platform::KeychainStatusCode::itemNotFound;
    }
    platform::KeychainStatus updateData(const platform::KeychainGenericPasswordQuery&, const Bytes&) override {
        return platform::KeychainStatusCode::itemNotFound;
    }
    platform::KeychainStatus add(const platform::KeychainGenericPasswordQuery&, const Bytes&,
                                 platform::KeychainAccessibility) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        const int cancellation = cancellations_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancellations_ != cancellation; });
        --waiting_;
        return platform::KeychainStatusCode::ioError;
    }
    platform::KeychainStatus remove(const platform::KeychainGenericPasswordQuery&) override {
        return platform::KeychainStatusCode::itemNotFound;
    }
    void cancelPendingOperations() override {
        std::lock_guard lock(mutex_);
        ++cancellations_;
        changed_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int cancellations_ = 0;
};

// Making the identity waits for a keyring prompt that never comes: the start returns at once, the
// main loop goes on, the settings see it wait, and the wait ends at its time limit or at a stop
// (as at quitting), which end the keyring's call too.
TEST_F(CompanionServiceFixture, AStartWaitingForTheKeyringLeavesTheMainLoopFreeAndEndsAtItsLimitOrAStop) {
    StalledKeychain stalled;
    CompanionService waiting(CompanionServiceEnvironment{loop, clock, stalled, enclave, listeners, [] { return std::nullopt; }});
    waiting.start();
    EXPECT_TRUE(waiting.fields().isWaitingForKeychain.value());
    ASSERT_TRUE(testing::waitUntil([&] { return stalled.waiting() == 1; }));
    bool served = false;
    loop.post([&] { served = true; });
    loop.runUntilIdle();
    EXPECT_TRUE(served);
    waiting.start();  // a second start joins the first wait
    loop.advance(CompanionService::keychainTimeLimit.count() - 1);
    EXPECT_TRUE(waiting.isWaitingForKeychain());
    EXPECT_EQ(waiting.fields().startFailure.value(), std::nullopt);

    loop.advance(1);
    EXPECT_FALSE(waiting.fields().isWaitingForKeychain.value());
    EXPECT_FALSE(waiting.hasListener());
    EXPECT_EQ(waiting.fields().startFailure.value(),
              "The keychain did not answer within 90 seconds. Unlock it or answer its prompt, then try again.");
    ASSERT_TRUE(testing::waitUntil([&] { return stalled.waiting() == 0; }));

    waiting.start();
    ASSERT_TRUE(testing::waitUntil([&] { return stalled.waiting() == 1; }));
    waiting.stop();
    EXPECT_FALSE(waiting.fields().isWaitingForKeychain.value());
    ASSERT_TRUE(testing::waitUntil([&] { return stalled.waiting() == 0; }));
    // The cancelled call's answer, arriving afterwards, starts nothing.
    ASSERT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return true;
    }));
    EXPECT_FALSE(waiting.hasListener());
    EXPECT_EQ(waiting.fields().startFailure.value(), std::nullopt);

    // Quitting while it waits: the wait ends with the service.
    waiting.start();
    ASSERT_TRUE(testing::waitUntil([&] { return stalled.waiting() == 1; }));
}

// ---- Lifecycle and admission ----

class CompanionLifecycleTests : public CompanionServiceFixture {};

TEST_F(CompanionLifecycleTests, StartAdvertisesOnceUnderTheHostName) {
    startListening();
    EXPECT_TRUE(service->fields().isListening.value());
    startAndWait(*service);
    ASSERT_EQ(listeners.advertisements.size(), 1u);
    EXPECT_EQ(listeners.advertisements[0].name, "Studio Mac");
    EXPECT_EQ(listeners.advertisements[0].type, "_zolvat._tcp");

    service->stop();
    EXPECT_FALSE(service->fields().isListening.value());
    EXPECT_TRUE(listeners.advertisements.size() == 1 && !service->hasListener());
    hostName = std::string(90, 'x');
    startAndWait(*service);
    EXPECT_EQ(listeners.advertisements.back().name, std::string(80, 'x'));
    service->stop();
    hostName = std::nullopt;
    startAndWait(*service);
    EXPECT_EQ(listeners.advertisements.back().name, "Zolvat Mac");
}

// A failed start or listener stops the service and is kept as why it does not run, until the next
// start or a stop by its owner.
TEST_F(CompanionLifecycleTests, ListenerFailuresStopTheService) {
    listeners.refuse = true;
    startAndWait(*service);
    EXPECT_FALSE(service->hasListener());
    EXPECT_FALSE(service->fields().lastError.value()->empty());
    EXPECT_EQ(service->fields().startFailure.value(), service->fields().lastError.value());

    listeners.refuse = false;
    startListening();
    EXPECT_EQ(service->fields().startFailure.value(), std::nullopt);
    listeners.last->stateHandler({platform::NetworkListenerStateKind::failed, "Address in use."});
    loop.runUntilIdle();
    EXPECT_EQ(lastError(), "Address in use.");
    EXPECT_EQ(service->fields().startFailure.value(), "Address in use.");
    EXPECT_FALSE(service->hasListener());
    EXPECT_FALSE(service->fields().isListening.value());
    service->stop();
    EXPECT_EQ(service->fields().startFailure.value(), std::nullopt);
}

// A keyring that cannot store the identity (locked, with no prompt to unlock it): its own words and
// what to do, not the bare status.
TEST_F(CompanionLifecycleTests, AKeyringFailureSaysItsOwnWordsAndWhatToDo) {
    keychain.failAdd = platform::KeychainStatusCode::ioError;
    keychain.failureDetail = "Cannot create an item in a locked collection";
    startAndWait(*service);
    const auto failure = service->fields().startFailure.value();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("An input/output error occurred. (Cannot create an item in a locked collection) Unlock the "
                            "login keyring, or create one in a keyring application such as Seahorse, then turn pairing "
                            "on again."),
              std::string::npos)
        << *failure;
    // Without words of the keyring's own, the status stands alone.
    keychain.failureDetail.reset();
    startAndWait(*service);
    EXPECT_EQ(service->fields().startFailure.value()->find("Seahorse"), std::string::npos);
}

// Keys the key store no longer takes (a TPM cleared or replaced since it made them) stop the
// start in words that say so, and a new identity lets the companion work again: the paired device,
// which trusted the lost keys, pairs again.
TEST_F(CompanionLifecycleTests, KeysTheKeyStoreNoLongerTakesAreSaidAndANewIdentityStartsAgain) {
    service->saveEnrollment(ZolvatCompanionEnrollment::make(phoneOffer(), now()));
    service->storeIdentityItem(Bytes(40, 1), "signing");
    startAndWait(*service);
    EXPECT_FALSE(service->hasListener());
    EXPECT_TRUE(service->fields().identityKeysLost.value());
    const auto failure = service->fields().startFailure.value();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("The companion's stored keys can no longer be used (", 0), 0u) << *failure;
    EXPECT_NE(failure->find("): the TPM that kept them was cleared or replaced, or the keys were damaged."),
              std::string::npos);
    EXPECT_NE(failure->find("Make a new identity; the paired device then pairs again."), std::string::npos);
    const auto oldDeviceID = service->readIdentityItem("device-id");

    service->makeNewIdentity();
    ASSERT_TRUE(waitUntil([&] {
        loop.runUntilIdle();
        return service->hasListener();
    }));
    EXPECT_FALSE(service->fields().identityKeysLost.value());
    EXPECT_EQ(service->fields().startFailure.value(), std::nullopt);
    EXPECT_EQ(service->fields().enrollment.value(), std::nullopt);
    EXPECT_EQ(makeService()->fields().enrollment.value(), std::nullopt) << "the paired device is forgotten";
    EXPECT_NE(service->readIdentityItem("signing"), Bytes(40, 1));
    EXPECT_NE(service->readIdentityItem("device-id"), oldDeviceID);
}

// The same with a real TPM replaced by another (a cleared TPM answers alike): its blobs are refused.
TEST_F(CompanionLifecycleTests, KeysOfAReplacedTPMAreSaidAsLost) {
    testing::SoftwareTPM first;
    if (!first.start()) GTEST_SKIP() << "swtpm is not installed";
    const platform::TPMSecureEnclave madeBy(first.tctiConfiguration());
    auto before = makeService(&madeBy);
    startAndWait(*before);
    ASSERT_TRUE(before->hasListener());
    before.reset();

    testing::SoftwareTPM replacement;
    ASSERT_TRUE(replacement.start());
    const platform::TPMSecureEnclave now(replacement.tctiConfiguration());
    auto after = makeService(&now);
    startAndWait(*after);
    EXPECT_FALSE(after->hasListener());
    EXPECT_TRUE(after->fields().identityKeysLost.value());
    after->makeNewIdentity();
    ASSERT_TRUE(waitUntil([&] {
        loop.runUntilIdle();
        return after->hasListener();
    }));
    EXPECT_TRUE(platform::TPMSecureEnclave::isTPMRepresentation(*after->readIdentityItem("signing")));
}

// What the listener tells of its advertisement is kept while it runs; a word from a listener
// replaced since is not.
TEST_F(CompanionLifecycleTests, TheAdvertisementIsTheRunningListenersOwn) {
    using Advertisement = platform::NetworkAdvertisementState;
    const Advertisement notRunning{Advertisement::Kind::serviceNotRunning, "avahi-daemon", ""};
    startListening();
    const auto firstListenersWord = listeners.last->advertisementHandler;
    firstListenersWord(notRunning);
    loop.runUntilIdle();
    EXPECT_EQ(service->fields().advertisement.value(), notRunning);

    service->stop();
    EXPECT_EQ(service->fields().advertisement.value(), std::nullopt);
    startListening();
    firstListenersWord(notRunning);  // late
    loop.runUntilIdle();
    EXPECT_EQ(service->fields().advertisement.value(), std::nullopt);
}

// A connection that sends nothing holds no slot and is let go soon; only so many may wait at once.
TEST_F(CompanionLifecycleTests, SilentConnectionsHoldNothingAndAreFewAndShortLived) {
    startListening();
    std::vector<TestPeer> silent;
    for (std::size_t i = 0; i < CompanionService::maximumSilentConnections; ++i) silent.push_back(connect());
    auto beyond = connect();
    EXPECT_TRUE(beyond.isClosedByMac());
    EXPECT_TRUE(beyond.macEnd->writes().empty());
    for (const auto& peer : silent) EXPECT_FALSE(peer.isClosedByMac());

    // A pairing goes ahead beside them.
    auto pairing = connect();
    EXPECT_TRUE(pairing.isClosedByMac()) << "the bound counts every connection still silent";
    service->stop();
    for (const auto& peer : silent) EXPECT_TRUE(peer.isClosedByMac());

    startListening();
    auto quiet = connect();
    auto offering = connect();
    offering.send({phoneOffer()});
    EXPECT_TRUE(offering.receive().has_value());
    EXPECT_TRUE(service->fields().pendingPairing.value());
    expectTimedOutAfter(quiet, CompanionService::firstMessageTimeoutSeconds);
    EXPECT_FALSE(offering.isClosedByMac());
    EXPECT_TRUE(service->fields().pendingPairing.value());
}

// A peer that has not yet proven who it is is let go within its first message's 3 s, or once it
// spoke, within the handshake's 15 s, however it spends them.
TEST_F(CompanionLifecycleTests, HandshakeIsBoundedAsAWhole) {
    startListening();
    pair();
    UUID macID = service->identity()->deviceID;
    struct Staller {
        const char* name;
        std::function<void(TestPeer&)> tick;  // called every second
        double closedAfterSeconds;
    };
    const std::vector<Staller> stallers{
        {"silent", [](TestPeer&) {}, CompanionService::firstMessageTimeoutSeconds},
        {"a byte every second", [](TestPeer& peer) { peer.macEnd->deliver(Bytes{0}); },
         CompanionService::firstMessageTimeoutSeconds},
        {"a hello, then no lease",
         [&](TestPeer& peer) {
             if (!peer.macEnd->writes().empty()) return;
             peer.send({ZolvatCompanionSessionHello::make(
                 UUID::random(), phone.id, macID,
                 P256KeyAgreementPrivateKey::generate().publicKey().x963Representation(), now(), phone.signer())});
         },
         CompanionService::handshakeTimeoutSeconds},
    };
    for (const auto& staller : stallers) {
        SCOPED_TRACE(staller.name);
        service->fields().lastError = std::nullopt;
        auto peer = connect();
        for (int i = 0; i + 1 < staller.closedAfterSeconds; ++i) {
            staller.tick(peer);
            loop.advance(1);
        }
        staller.tick(peer);
        expectTimedOutAfter(peer, 1);
        EXPECT_FALSE(service->fields().isConnected.value());
        EXPECT_FALSE(connect().isClosedByMac());  // the slot is free again
        service->stop();
        startListening();
    }
}

TEST_F(CompanionLifecycleTests, UnexpectedFirstMessageEndsTheConnection) {
    startListening();
    auto peer = connect();
    peer.send({Wire::Refusal{"hello"}});
    EXPECT_TRUE(peer.isClosedByMac());
    EXPECT_EQ(lastError(), describeCrypto(ZolvatCompanionCryptoError::Case::invalidHandshake));
    EXPECT_FALSE(connect().isClosedByMac());  // the slot is free again
}

// ---- Pairing ----

class CompanionPairingTests : public CompanionServiceFixture {};

TEST_F(CompanionPairingTests, ApprovedPairingStoresTheEnrollment) {
    startListening();
    auto peer = connect();
    auto offer = phoneOffer();
    peer.send({offer});
    auto macOffer = std::get<ZolvatCompanionPairingOffer>(peer.receive()->value);
    EXPECT_EQ(macOffer.platform, ZolvatCompanionPlatform::mac);
    EXPECT_EQ(macOffer.deviceName, "Studio Mac");
    EXPECT_EQ(macOffer.deviceID, service->identity()->deviceID);
    ASSERT_TRUE(service->fields().pendingPairing.value());
    EXPECT_EQ(service->fields().pendingPairing.value()->shortAuthenticationString,
              ZolvatCompanionPairing::shortAuthenticationString(macOffer, offer));
    EXPECT_EQ(service->fields().pendingPairing.value()->deviceName, "Pocket");

    Bytes transcript = ZolvatCompanionPairing::transcriptSHA256(macOffer, offer);
    peer.send({ZolvatCompanionPairingConfirmation::make(phone.id, transcript, now(), phone.signer())});
    EXPECT_FALSE(service->fields().enrollment.value());  // nothing is read before the user approves
    service->approvePairing();
    service->approvePairing();  // a second decision does nothing
    loop.runUntilIdle();
    finishKeychainWork(*service);
    auto macConfirmation = std::get<ZolvatCompanionPairingConfirmation>(peer.receive()->value);
    EXPECT_NO_THROW(macConfirmation.verify(macOffer.deviceID, transcript, macOffer.signingPublicKey, now()));
    ASSERT_TRUE(service->fields().enrollment.value());
    EXPECT_EQ(service->fields().enrollment.value()->deviceID, phone.id);
    EXPECT_EQ(service->loadEnrollment(), service->fields().enrollment.value());
    EXPECT_FALSE(service->fields().pendingPairing.value());
    EXPECT_TRUE(peer.isClosedByMac());
}

TEST_F(CompanionPairingTests, RejectionAndStopRefuseThePairing) {
    startListening();
    auto peer = connect();
    peer.send({phoneOffer()});
    peer.receive();
    service->rejectPairing();
    loop.runUntilIdle();
    EXPECT_EQ(peer.receive(), (Wire{Wire::Refusal{"Pairing rejected on the Mac."}}));
    EXPECT_FALSE(service->fields().pendingPairing.value());
    EXPECT_TRUE(peer.isClosedByMac());

    auto next = connect();
    next.send({phoneOffer()});
    next.receive();
    ASSERT_TRUE(service->fields().pendingPairing.value());
    service->stop();
    loop.runUntilIdle();
    EXPECT_FALSE(service->fields().pendingPairing.value());
    EXPECT_TRUE(next.isClosedByMac());
    EXPECT_FALSE(service->fields().enrollment.value());
}

TEST_F(CompanionPairingTests, RefusedOffers) {
    startListening();
    auto watch = connect();
    watch.send({phoneOffer(ZolvatCompanionPlatform::watch)});
    EXPECT_TRUE(watch.isClosedByMac());
    EXPECT_EQ(watch.macEnd->writes().size(), 0u);  // no refusal message
    EXPECT_EQ(lastError(), describeCrypto(ZolvatCompanionCryptoError::Case::invalidHandshake));

    pair();
    auto again = connect();
    again.send({phoneOffer()});  // even the enrolled device cannot pair again
    EXPECT_TRUE(again.isClosedByMac());
    EXPECT_EQ(again.macEnd->writes().size(), 0u);
}

TEST_F(CompanionPairingTests, PairingWaitsForTheUserButNotForTheCompanion) {
    startListening();
    auto peer = connect();
    peer.send({phoneOffer()});
    ASSERT_TRUE(peer.receive().has_value());
    loop.advance(600);  // the user takes their time
    EXPECT_TRUE(service->fields().pendingPairing.value());
    EXPECT_FALSE(peer.isClosedByMac());

    // Approved, the Mac waits for the companion's confirmation, which never comes.
    service->approvePairing();
    expectTimedOutAfter(peer, 15);
    EXPECT_FALSE(service->fields().enrollment.value());
    EXPECT_FALSE(service->fields().pendingPairing.value());
}

TEST_F(CompanionPairingTests, LateApprovalFailsTheConfirmationWindow) {
    startListening();
    const auto confirmed = offerAndConfirm();
    clock.setNow(clock.now() + 31.0);
    service->approvePairing();
    loop.runUntilIdle();
    EXPECT_FALSE(service->fields().enrollment.value());
    EXPECT_EQ(lastError(), describeCrypto(ZolvatCompanionCryptoError::Case::invalidHandshake));
    EXPECT_FALSE(service->fields().pendingPairing.value());
}

TEST_F(CompanionPairingTests, UnpairKeepsTheIdentityAndAllowsANewPairing) {
    startListening();
    auto firstOffer = pair();
    unpairAndWait();
    EXPECT_FALSE(service->fields().enrollment.value());
    EXPECT_EQ(service->loadEnrollment(), std::nullopt);
    phone = testing::CompanionTestDevice{};
    auto secondOffer = pair();
    EXPECT_EQ(secondOffer.deviceID, firstOffer.deviceID);
    EXPECT_EQ(secondOffer.signingPublicKey, firstOffer.signingPublicKey);
    EXPECT_EQ(service->fields().enrollment.value()->deviceID, phone.id);

    keychain.failRemove = platform::KeychainStatusCode::ioError;
    unpairAndWait();
    EXPECT_TRUE(service->fields().enrollment.value());
    EXPECT_FALSE(lastError().empty());
    EXPECT_EQ(service->fields().enrollmentFailure.value(), lastError());
}

// Storing the paired device and removing it wait for a keyring prompt nobody answers: the main
// loop goes on, the settings see the wait, and its end at the time limit says so and changes
// nothing.
TEST_F(CompanionPairingTests, APairingsSaveAndAnUnpairWaitingForTheKeyringLeaveTheMainLoopFree) {
    // The held keyring call waits, the loop serves meanwhile, and the limit ends the wait.
    const auto waitOutTheLimit = [&] {
        ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
        EXPECT_TRUE(service->fields().isWaitingForKeychain.value());
        bool served = false;
        loop.post([&] { served = true; });
        loop.runUntilIdle();
        EXPECT_TRUE(served);
        loop.advance(CompanionService::keychainTimeLimit.count());
        EXPECT_FALSE(service->fields().isWaitingForKeychain.value());
        EXPECT_EQ(service->fields().enrollmentFailure.value(),
                  "The keychain did not answer within 90 seconds. Unlock it or answer its prompt, then try again.");
        ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 0; }));
        keychain.holdWrites(false);
    };
    startListening();
    keychain.holdWrites(true);
    const auto confirmed = offerAndConfirm();
    service->approvePairing();
    loop.runUntilIdle();
    waitOutTheLimit();
    EXPECT_FALSE(service->fields().enrollment.value());
    EXPECT_FALSE(service->fields().pendingPairing.value());

    pair();
    EXPECT_EQ(service->fields().enrollmentFailure.value(), std::nullopt);
    keychain.holdWrites(true);
    service->unpair();
    waitOutTheLimit();
    EXPECT_TRUE(service->fields().enrollment.value());
}

// The stored enrollment's read waits for a keyring prompt nobody answers: the loop goes on, the
// settings see the wait, and a read that ends at the limit leaves the enrollment unknown, never
// none: no pairing replaces it, and the next start reads it again.
TEST_F(CompanionPairingTests, AnEnrollmentTheKeyringDoesNotGiveIsNeverTakenForNone) {
    auto stored = ZolvatCompanionEnrollment::make(phoneOffer(), now());
    service->saveEnrollment(stored);
    keychain.holdReads(true);
    // The one before goes first: its going cancels the keychain's waits, the new read's too.
    service.reset();
    service = makeServiceStillReading();
    EXPECT_EQ(service->fields().enrollmentRead.value(), CompanionEnrollmentRead::waiting);
    EXPECT_TRUE(service->fields().isWaitingForKeychain.value());
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
    bool served = false;
    loop.post([&] { served = true; });
    loop.runUntilIdle();
    EXPECT_TRUE(served);

    // A start queued behind the read (each with its own limit) listens once the read has ended at its own.
    keychain.holdReads(false);
    loop.advance(CompanionService::keychainTimeLimit.count() - 30);
    service->start();
    EXPECT_EQ(service->fields().enrollmentRead.value(), CompanionEnrollmentRead::waiting);
    loop.advance(30);
    EXPECT_EQ(service->fields().enrollmentRead.value(), CompanionEnrollmentRead::failed);
    EXPECT_EQ(service->fields().enrollment.value(), std::nullopt);
    EXPECT_EQ(service->fields().enrollmentFailure.value(),
              "The keychain did not answer within 90 seconds. Unlock it or answer its prompt, then try again.");
    finishKeychainWork(*service);
    ASSERT_NE(listeners.last, nullptr);
    listeners.last->stateHandler({platform::NetworkListenerStateKind::ready, {}});
    loop.runUntilIdle();

    phone = testing::CompanionTestDevice{};
    auto stranger = connect();
    stranger.send({phoneOffer()});
    EXPECT_TRUE(stranger.isClosedByMac());
    EXPECT_EQ(stranger.macEnd->writes().size(), 0u);  // no pairing is offered
    EXPECT_EQ(service->loadEnrollment(), stored);

    // A failing lookup is no answer either; a later start reads what is stored.
    service->stop();
    keychain.failCopy = platform::KeychainStatusCode::ioError;
    service = makeService();
    EXPECT_EQ(service->fields().enrollmentRead.value(), CompanionEnrollmentRead::failed);
    EXPECT_FALSE(service->fields().enrollmentFailure.value().value_or("").empty());
    keychain.failCopy = std::nullopt;
    startAndWait(*service);
    EXPECT_EQ(service->fields().enrollmentRead.value(), CompanionEnrollmentRead::read);
    EXPECT_EQ(service->fields().enrollment.value(), stored);
    EXPECT_EQ(service->fields().enrollmentFailure.value(), std::nullopt);
}

// ---- Sessions and requests ----

class CompanionSessionTests : public CompanionServiceFixture {
protected:
    UUID macID;
    void SetUp() override {
        CompanionServiceFixture::SetUp();
        startListening();
        pair();
        macID = service->identity()->deviceID;
    }
};

TEST_F(CompanionSessionTests, OpeningExchangesHellosAndLeases) {
    auto session = openSession(macID);
    EXPECT_TRUE(service->fields().isConnected.value());
    EXPECT_TRUE(service->hasSessionWriter());
    std::vector<Capability> expected{Capability::missionRequestDisplayWake, Capability::missionRequestEmergencyStop,
                                     Capability::statusReadSummary};
    EXPECT_EQ(session.macGrant.capabilities, expected);
    EXPECT_EQ(session.macGrant.expiresAtMilliseconds - session.macGrant.issuedAtMilliseconds, 600000);
    EXPECT_EQ(session.macGrant.audienceDeviceID, phone.id);
    EXPECT_NO_THROW(session.macGrant.verify(Capability::statusReadSummary, phone.id, macID,
                                            service->identity()->signingPublicKey(), now()));
}

TEST_F(CompanionSessionTests, CompanionLeaseMustGrantExactlyStatusAndNotify) {
    for (auto grants : {std::set{Capability::statusReadSummary},
                        std::set{Capability::statusReadSummary, Capability::missionRequestNotify,
                                 Capability::missionRequestDisplayWake}}) {
        auto session = openSession(macID, grants);
        EXPECT_FALSE(service->fields().isConnected.value());
        EXPECT_TRUE(session.peer.isClosedByMac());
        EXPECT_EQ(lastError(), describeCrypto(ZolvatCompanionCryptoError::Case::invalidLease));
    }
}

TEST_F(CompanionSessionTests, HelloFromAnotherDeviceIsRefusedWithoutReply) {
    auto peer = connect();
    testing::CompanionTestDevice stranger;
    auto hello = ZolvatCompanionSessionHello::make(UUID::random(), stranger.id, macID,
                                                   P256KeyAgreementPrivateKey::generate().publicKey().x963Representation(),
                                                   now(), stranger.signer());
    peer.send({hello});
    EXPECT_TRUE(peer.isClosedByMac());
    EXPECT_TRUE(peer.macEnd->writes().empty());
}

TEST_F(CompanionSessionTests, StatusRequestIsAnsweredWithStatusThenReceipts) {
    auto session = openSession(macID);
    sendRequest(session, {ZolvatCompanionMessage::RequestStatus{UUID::random()}});
    auto writesBefore = session.peer.macEnd->writes().size();
    auto status = receiveReply(session, macID);
    auto receipts = receiveReply(session, macID);
    EXPECT_TRUE(std::holds_alternative<ZolvatCompanionMessage::Status>(status.value));
    EXPECT_TRUE(std::holds_alternative<ZolvatCompanionMessage::Receipts>(receipts.value));
    EXPECT_EQ(writesBefore, 3u);  // hello, lease, then the pair in one write
    EXPECT_EQ(statusCalls, 1);

    // The loop goes on: a second request is answered too.
    sendRequest(session, {ZolvatCompanionMessage::RequestStatus{UUID::random()}});
    EXPECT_EQ(statusCalls, 2);
}

TEST_F(CompanionSessionTests, EmergencyStopIsHandedToTheController) {
    auto session = openSession(macID);
    UUID mission = UUID::random();
    sendRequest(session, {ZolvatCompanionMessage::RequestEmergencyStop{mission, UUID::random()}});
    ASSERT_EQ(handledRequests.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ZolvatCompanionMessage::Status>(receiveReply(session, macID).value));
    receiveReply(session, macID);

    requestHandlerAnswer = false;  // another mission: silent, the session goes on
    auto writes = session.peer.macEnd->writes().size();
    sendRequest(session, {ZolvatCompanionMessage::RequestEmergencyStop{UUID::random(), UUID::random()}});
    EXPECT_EQ(session.peer.macEnd->writes().size(), writes);
    EXPECT_TRUE(service->fields().isConnected.value());
}

TEST_F(CompanionSessionTests, DisplayWakeWaitsForTheUserUntilItsPacketExpires) {
    auto session = openSession(macID);
    UUID mission = UUID::random();
    sendRequest(session, testing::displayWakeRequest(mission), 45000);
    ASSERT_TRUE(service->fields().pendingRequest.value());
    EXPECT_EQ(service->fields().pendingRequest.value()->missionID, mission);
    EXPECT_EQ(service->fields().pendingRequest.value()->deviceName, "Pocket");
    auto first = service->fields().pendingRequest.value()->id;
    sendRequest(session, testing::displayWakeRequest());  // ignored while one waits
    EXPECT_EQ(service->fields().pendingRequest.value()->id, first);

    loop.advance(44.9);
    EXPECT_TRUE(service->fields().pendingRequest.value());
    loop.advance(0.2);
    EXPECT_FALSE(service->fields().pendingRequest.value());
    loop.advance(5);
    EXPECT_TRUE(service->fields().isConnected.value());
    service->approvePendingRequest();
    EXPECT_TRUE(handledRequests.empty());

    sendRequest(session, testing::displayWakeRequest(mission));
    service->approvePendingRequest();
    ASSERT_EQ(handledRequests.size(), 1u);
    EXPECT_FALSE(service->fields().pendingRequest.value());
    sendRequest(session, testing::displayWakeRequest(mission));
    service->rejectPendingRequest();
    EXPECT_EQ(handledRequests.size(), 1u);
    EXPECT_FALSE(service->fields().pendingRequest.value());
}

// Allowed on a desktop that takes no user activity (no screen saver service): the person is told,
// where the request had vanished without a word; a wake carried out, or a new request, clears it.
TEST_F(CompanionSessionTests, AnAllowedDisplayWakeThatWakesNothingSaysSo) {
    auto session = openSession(macID);
    UUID mission = UUID::random();
    requestHandlerAnswer = false;
    sendRequest(session, testing::displayWakeRequest(mission));
    service->approvePendingRequest();
    ASSERT_TRUE(service->fields().displayWakeFailure.value());
    EXPECT_NE(service->fields().displayWakeFailure.value()->find("org.freedesktop.ScreenSaver"), std::string::npos);
    sendRequest(session, testing::displayWakeRequest(mission));
    EXPECT_FALSE(service->fields().displayWakeFailure.value());
    requestHandlerAnswer = true;
    service->approvePendingRequest();
    EXPECT_FALSE(service->fields().displayWakeFailure.value());

    // The line is about its session: it goes with it and with the listener.
    requestHandlerAnswer = false;
    sendRequest(session, testing::displayWakeRequest(mission));
    service->approvePendingRequest();
    ASSERT_TRUE(service->fields().displayWakeFailure.value());
    service->stop();
    EXPECT_FALSE(service->fields().displayWakeFailure.value());
}

TEST_F(CompanionSessionTests, MessagesOnlyTheMacSendsEndTheSession) {
    auto session = openSession(macID);
    sendRequest(session, testing::displayWakeRequest());
    // The Mac's grant does not cover notifications, so a companion that wants to send one has to
    // claim another capability; the Mac refuses before anything reaches the controller.
    auto packet = ZolvatCompanionEncryptedPacket::seal(
        {ZolvatCompanionMessage::RequestNotification{UUID::random(), UUID::random()}}, session.sessionID, phone.id,
        session.nextSequence++, now(), now() + 30000, session.macGrant.id, session.key);
    session.peer.send({packet});
    EXPECT_FALSE(service->fields().isConnected.value());
    EXPECT_FALSE(service->fields().pendingRequest.value());  // the session's pending request goes with it
    EXPECT_TRUE(session.peer.isClosedByMac());
    EXPECT_EQ(lastError(), describeCrypto(ZolvatCompanionCryptoError::Case::capabilityDenied));
}

TEST_F(CompanionSessionTests, FailingStatusProviderEndsTheSessionWithoutReply) {
    auto session = openSession(macID);
    statusProviderFails = true;
    auto writes = session.peer.macEnd->writes().size();
    sendRequest(session, {ZolvatCompanionMessage::RequestStatus{UUID::random()}});
    EXPECT_EQ(receiptsCalls, 0);
    EXPECT_EQ(session.peer.macEnd->writes().size(), writes);
    EXPECT_FALSE(service->fields().isConnected.value());
    EXPECT_EQ(lastError(), "status unavailable");
}

TEST_F(CompanionSessionTests, MissionChangesAreNotifiedOnlyDuringASession) {
    UUID mission = UUID::random();
    service->notifyMissionChange(mission);  // nothing open, nothing queued
    loop.runUntilIdle();
    auto session = openSession(macID);
    service->notifyMissionChange(mission);
    loop.runUntilIdle();
    auto notification = receiveReply(session, macID);
    ASSERT_TRUE(std::holds_alternative<ZolvatCompanionMessage::RequestNotification>(notification.value));
    EXPECT_EQ(std::get<ZolvatCompanionMessage::RequestNotification>(notification.value).missionID, mission);

    session.peer.macEnd->sendFailure = "The network is down.";
    service->notifyMissionChange(mission);
    loop.runUntilIdle();
    EXPECT_FALSE(service->fields().isConnected.value());
    EXPECT_TRUE(session.peer.isClosedByMac());
    EXPECT_FALSE(lastError().empty());
}

TEST_F(CompanionSessionTests, AQuietSessionStaysOpenForMissionChanges) {
    auto session = openSession(macID);
    loop.advance(300);
    EXPECT_TRUE(service->fields().isConnected.value());
    EXPECT_FALSE(session.peer.isClosedByMac());
    UUID mission = UUID::random();
    service->notifyMissionChange(mission);
    loop.runUntilIdle();
    auto notification = receiveReply(session, macID);
    ASSERT_TRUE(std::holds_alternative<ZolvatCompanionMessage::RequestNotification>(notification.value));
    EXPECT_EQ(std::get<ZolvatCompanionMessage::RequestNotification>(notification.value).missionID, mission);

    // A request begun and left unfinished still ends the session after 15 s.
    session.peer.macEnd->deliver(Bytes{0, 0});
    expectTimedOutAfter(session.peer, 15);
    EXPECT_FALSE(service->fields().isConnected.value());
}

// A phone that stops talking without closing its connection: the session ends with the earlier of
// its two leases, and nothing is sent under a grant that has run out.
TEST_F(CompanionSessionTests, ASessionEndsWhenEitherLeaseRunsOut) {
    struct Case {
        const char* name;
        std::int64_t phoneGrantMilliseconds;
        double endsAfterSeconds;
    };
    for (const Case& c : {Case{"the Mac's lease first", 900000, 600}, Case{"the phone's grant first", 120000, 120}}) {
        SCOPED_TRACE(c.name);
        auto session = openSession(macID, {Capability::statusReadSummary, Capability::missionRequestNotify},
                                   c.phoneGrantMilliseconds);
        loop.advance(c.endsAfterSeconds - 1);
        EXPECT_TRUE(service->fields().isConnected.value());
        EXPECT_FALSE(session.peer.isClosedByMac());
        loop.advance(1);
        EXPECT_FALSE(service->fields().isConnected.value());
        EXPECT_TRUE(session.peer.isClosedByMac());
        EXPECT_FALSE(service->hasSessionWriter());
        const auto written = session.peer.macEnd->writes().size();
        service->notifyMissionChange(UUID::random());
        loop.runUntilIdle();
        EXPECT_EQ(session.peer.macEnd->writes().size(), written);
        // The phone opens a new session with a new hello.
        auto next = openSession(macID);
        EXPECT_TRUE(service->fields().isConnected.value());
        next.peer.connection->cancel();
        service->stop();
        startListening();
    }
}

TEST_F(CompanionSessionTests, AVerifiedHelloFromThePairedPhoneReplacesItsStaleSession) {
    auto stale = openSession(macID);
    // Neither a stranger's hello nor a pairing offer touches the open session.
    testing::CompanionTestDevice stranger;
    auto strangerPeer = connect();
    strangerPeer.send({ZolvatCompanionSessionHello::make(
        UUID::random(), stranger.id, macID, P256KeyAgreementPrivateKey::generate().publicKey().x963Representation(),
        now(), stranger.signer())});
    EXPECT_TRUE(strangerPeer.isClosedByMac());
    EXPECT_TRUE(strangerPeer.macEnd->writes().empty());
    auto offerPeer = connect();
    offerPeer.send({phoneOffer()});
    EXPECT_TRUE(offerPeer.isClosedByMac());
    EXPECT_FALSE(stale.peer.isClosedByMac());
    EXPECT_TRUE(service->fields().isConnected.value());

    auto fresh = openSession(macID);
    EXPECT_TRUE(stale.peer.isClosedByMac());
    EXPECT_TRUE(service->fields().isConnected.value());
    sendRequest(fresh, testing::statusRequest());
    EXPECT_TRUE(std::holds_alternative<ZolvatCompanionMessage::Status>(receiveReply(fresh, macID).value));
    // The replacement lives its own lease, not the stale one's.
    loop.advance(300);
    auto newest = openSession(macID);
    loop.advance(301);
    EXPECT_TRUE(service->fields().isConnected.value());
    EXPECT_FALSE(newest.peer.isClosedByMac());
}

TEST_F(CompanionSessionTests, StopAndUnpairEndTheSession) {
    auto session = openSession(macID);
    sendRequest(session, testing::displayWakeRequest());
    service->stop();
    loop.runUntilIdle();
    EXPECT_FALSE(service->fields().isConnected.value());
    EXPECT_FALSE(service->fields().pendingRequest.value());
    EXPECT_TRUE(session.peer.isClosedByMac());
    EXPECT_TRUE(service->fields().enrollment.value());

    startListening();
    auto next = openSession(macID);
    EXPECT_TRUE(service->fields().isConnected.value());
    unpairAndWait();
    EXPECT_FALSE(service->fields().isConnected.value());
    EXPECT_TRUE(next.peer.isClosedByMac());
    EXPECT_FALSE(service->fields().enrollment.value());
}

}  // namespace
}  // namespace zolvat
