/*
 * Builds the simulated suite that the hardware tests run against: a bundle on disk, its launchd
 * manifests, matching signatures and a helper that answers requests. The constructor writes the
 * files and records a signature for each program; enableSuite() then registers the daemons.
 * Managers from makeManager() are given the connector, whose sessions by default get their answers
 * from releaseAnswer(). Names, team and paths are written out separately for manifests, files and
 * signatures, so a change to one has to be made in the others.
 */
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

#include "core/helper/HardwareSensorCapabilityReducer.hpp"

namespace zolvat::testing {

namespace {
// The body is inserted as it is, so callers must pass well-formed key and value elements.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}
// Ties the job to a program by team and signing identifier; both match what signingInformation()
// records for that program.
std::string constraint(const std::string& identifier) {
    return "<key>SpawnConstraint</key><dict><key>team-identifier</key><string>K7QZ4WX2PM</string>"
           "<key>signing-identifier</key><string>" +
           identifier + "</string></dict>";
}
}  // namespace

// The label plus ".plist" is the file name used by the constructor and by enableSuite().
// BundleProgram is the path of the helper's file, relative to the bundle.
std::string helperManifest() {
    return plist(
        "<key>Label</key><string>com.mervadon.zolvat.hardware-helper</string>"
        "<key>BundleProgram</key><string>Contents/Resources/ZolvatHardwareHelper</string>"
        "<key>MachServices</key><dict><key>group.com.mervadon.zolvat.hardware-helper</key><true/></dict>" +
        constraint("com.mervadon.zolvat.hardware-helper"));
}

// Unlike the helper's manifest, the Mach service begins with the team identifier instead of
// "group.", and KeepAlive asks launchd to start the job again after an unsuccessful exit.
std::string guardianManifest() {
    return plist(
        "<key>Label</key><string>com.mervadon.zolvat.fan-guardian</string>"
        "<key>BundleProgram</key><string>Contents/Resources/ZolvatFanGuardian</string>"
        "<key>MachServices</key><dict><key>K7QZ4WX2PM.com.mervadon.zolvat.fan-guardian</key><true/></dict>" +
        constraint("com.mervadon.zolvat.fan-guardian") +
        "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>");
}

// Every program gets the same team, hash and certificate, so a test can work out the expected
// values and spoil a single one.
platform::CodeSigningInformation signingInformation(const std::string& identifier) {
    return {identifier, "K7QZ4WX2PM", Bytes(32, 0xab), {Bytes{1, 2, 3}}, std::nullopt};
}

// The instance ID is new on each call; a caller that needs a steady guardian sets its own, as
// releaseAnswer() does.
FanGuardianHealth guardianHealthRecord(std::string build) {
    FanGuardianHealth health;
    health.build = std::move(build);
    health.instanceID = UUID::random();
    health.recoveryReadState = FanGuardianRecoveryReadState::unsupportedModel;
    health.journalState = FanGuardianJournalState::absent;
    return health;
}

HardwareSuiteFixture::HardwareSuiteFixture() {
    const auto contents = bundle() / "Contents";
    std::filesystem::create_directories(contents / "Resources");
    std::filesystem::create_directories(contents / "MacOS");
    std::filesystem::create_directories(contents / "Library/LaunchDaemons");
    writeTextFile(contents / "MacOS/Zolvat", "app");
    writeTextFile(contents / "Resources/ZolvatHardwareHelper", "helper");
    writeTextFile(contents / "Resources/ZolvatFanGuardian", "guardian");
    writeTextFile(contents / "Library/LaunchDaemons/com.mervadon.zolvat.hardware-helper.plist", helperManifest());
    writeTextFile(contents / "Library/LaunchDaemons/com.mervadon.zolvat.fan-guardian.plist", guardianManifest());
    // The keys must equal the paths written above, because tests find and alter these entries by
    // path.
    codeIdentity.staticCode[contents / "MacOS/Zolvat"] = signingInformation("com.mervadon.zolvat");
    codeIdentity.staticCode[helperExecutable()] = signingInformation("com.mervadon.zolvat.hardware-helper");
    codeIdentity.staticCode[contents / "Resources/ZolvatFanGuardian"] =
        signingInformation("com.mervadon.zolvat.fan-guardian");
    // The lambda keeps a pointer to this fixture, so the fixture must stay in place while sessions
    // can still ask. It also means that a later change to helperInstance or sensors shows in the
    // next answer.
    connector.answer = [this](const HardwareHelperRequestEnvelope& request) { return releaseAnswer(request); };
}

// Returning nullopt leaves the request waiting, because the fake session replies only when it is
// given a response.
std::optional<HardwareHelperResponse> HardwareSuiteFixture::releaseAnswer(const HardwareHelperRequestEnvelope& request) const {
    switch (request.request) {
        case HardwareHelperRequest::health: return HardwareHelperResponse::health(9, "19", helperInstance);
        case HardwareHelperRequest::capabilities:
            return HardwareHelperResponse::capabilities(HardwareHelperCapabilities::transportOnly());
        case HardwareHelperRequest::guardianHealth:
        {
            auto health = guardianHealthRecord();
            health.instanceID = guardianInstance;
            return HardwareHelperResponse::guardianHealth(FanGuardianRelayEvidence::verified(health, request.sentAt));
        }
        case HardwareHelperRequest::readSensors:
            // An unset function and one that returns nothing end the same way, with no reply at
            // all.
            if (auto snapshot = sensors ? sensors(request.sentAt) : std::nullopt) {
                return HardwareHelperResponse::sensorSnapshot(*snapshot);
            }
            return std::nullopt;
        case HardwareHelperRequest::guardianRecoveryShape:
            // A missing recovery shape is still answered, as unavailable at the request's time,
            // where missing sensors give silence.
            if (auto evidence = recoveryShape ? recoveryShape() : std::nullopt) {
                return HardwareHelperResponse::guardianRecoveryShape(
                    FanGuardianRecoveryShapeRelayEvidence::verified(*evidence, request.sentAt));
            }
            return HardwareHelperResponse::guardianRecoveryShape(
                FanGuardianRecoveryShapeRelayEvidence::unavailable(request.sentAt));
    }
    return std::nullopt;
}

void HardwareSuiteFixture::enableSuite() {
    // Set before registering, so that neither daemon is left waiting for approval.
    serviceManager.requiresApproval = false;
    serviceManager.registerDaemon("com.mervadon.zolvat.hardware-helper.plist", [](std::exception_ptr) {});
    serviceManager.registerDaemon("com.mervadon.zolvat.fan-guardian.plist", [](std::exception_ptr) {});
}

HardwareServiceHandshake::SystemString HardwareSuiteFixture::systemString() {
    // Looks the name up at each call, so a test can change or erase a value after the manager is
    // made; an erased name reads as nullopt.
    return [this](std::string_view name) -> std::optional<std::string> {
        auto found = systemValues.find(name);
        if (found == systemValues.end()) return std::nullopt;
        return found->second;
    };
}

// The manager receives a reader that points to this fixture, so it must be destroyed before the
// fixture is.
std::unique_ptr<HardwareHelperManager> HardwareSuiteFixture::makeManager(
    std::function<std::optional<std::string>()> machineModelName, std::function<std::optional<std::string>()> kernelRelease) {
    return std::make_unique<HardwareHelperManager>(
        HardwareHelperManager::Environment{loop, mac.workspace(), serviceManager, codeIdentity, connector, bundle(),
                                           entitlements, systemString(), std::move(machineModelName),
                                           std::move(kernelRelease)});
}

std::unique_ptr<HardwareHelperManager> HardwareSuiteFixture::makeHealthyManager() {
    // The suite is enabled before the manager exists, and one run of the loop then carries the
    // health check through, as the answers come without delay.
    enableSuite();
    auto manager = makeManager();
    loop.runUntilIdle();
    return manager;
}

void HardwareSuiteFixture::markQualified(HardwareHelperManager& manager) {
    // Starts an ordinary session and sets just its status, without gathering evidence. Tests that
    // need receipts run a real session, as CampaignTest::qualify does.
    auto session = HardwareQualificationSessionPolicy::start(UUID::random(), clock.now());
    session.status = HardwareQualificationSessionStatus::qualified;
    manager.setQualificationSessionForTesting(session);
}

}  // namespace zolvat::testing
