/*
 * Drives a started controller through the tool provider it gives the bridge, and checks each
 * answer together with the state it leaves behind. Reads depend on a read switch. Mutations first
 * yield a challenge, then need the user's approval, then the same call repeated with the receipt's
 * id, which spends the approval. The slot of ordinary requests, the emergency release's own slot,
 * the copy shown to the user, the expiry timer and the desktop notice have to stay in step, so the
 * tests look at several of them after a step. Time is simulated: the loop and clock move when a
 * test advances them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/ZolvatController.hpp"
#include "base/ASCII.hpp"
#include "base/Unicode.hpp"
#include "core/mcp/ZolvatMCPReadPayload.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using testing::CallLog;
using testing::FakeControllerServices;
using ToolAdmitted = ZolvatMCPBridgeAdmittedOperation;
using ToolResult = ZolvatMCPBridgeResult;
using Object = ZolvatMCPJSONValue::Object;

// Expected answers are whole results, so one comparison checks both that the call was refused and
// which refusal was given.
const ToolResult kUnavailable{ToolResult::Refused{ZolvatMCPBridgeRefusal::unavailable}};
const ToolResult kGrantRequired{ToolResult::Refused{ZolvatMCPBridgeRefusal::mutationGrantRequired}};
const ToolResult kNotAuthorized{ToolResult::Refused{ZolvatMCPBridgeRefusal::approvalExpiredOrRejected}};
const ToolResult kAlreadyRunning{ToolResult::Refused{ZolvatMCPBridgeRefusal::missionAlreadyRunning}};
const ToolResult kNoActiveMission{ToolResult::Refused{ZolvatMCPBridgeRefusal::noActiveMission}};
const ToolResult kAnotherPending{ToolResult::Refused{ZolvatMCPBridgeRefusal::anotherRequestPending}};

// Building calls through validateToolCall gives each one its requestSHA256. Two calls built
// separately from the same tool and arguments count as the same request, which the repeat and
// approval tests rely on.
ZolvatMCPValidatedToolCall call(ZolvatMCPTool tool, Object arguments = {}) { return validateToolCall(tool, arguments); }

// The defaults matter: startCall() twice is one request made twice, while startCall("Other") is a
// different request that an approval for "Render" does not cover. The notice test also spells out
// these defaults in its expected text.
ZolvatMCPValidatedToolCall startCall(std::string name = "Render", int minutes = 30, bool keepDisplayAwake = true) {
    return call(ZolvatMCPTool::startMission,
                {{"name", std::move(name)}, {"durationMinutes", minutes}, {"keepDisplayAwake", keepDisplayAwake}});
}

// The id is lowercased to match the form in which the status and receipt payloads report it.
ZolvatMCPValidatedToolCall stopCall(const UUID& id) {
    return call(ZolvatMCPTool::stopMission, {{"missionID", asciiLowercased(id.uuidString())}});
}

ToolResult mutated(Object payload) { return ToolResult{ToolResult::MutationResult{std::move(payload)}}; }

// Wraps the provider in one helper for each kind of operation. Calls go through services.mcp,
// where the controller installed its provider, so the tests use the same entry point as the
// bridge.
class ZolvatMCPToolProviderTests : public testing::StartedControllerFixture {
protected:
    // As the bridge server calls the provider.
    ToolResult provide(ToolAdmitted operation) { return services.mcp->toolProvider(operation); }
    ToolResult read(ZolvatMCPTool tool) { return provide({ToolAdmitted::Read{call(tool)}}); }
    // Without an approval the call asks for a challenge. With one, it presents the receipt id of
    // an earlier challenge and tries to run.
    ToolResult mutate(const ZolvatMCPValidatedToolCall& made, std::optional<UUID> approval = std::nullopt) {
        return provide({ToolAdmitted::Mutation{made, approval}});
    }
    // Any answer that is not a read result becomes a marker string, so a refused read shows up as
    // a failed comparison instead of a null dereference.
    ZolvatMCPJSONValue payload(ZolvatMCPTool tool) {
        ToolResult result = read(tool);
        auto* answer = std::get_if<ToolResult::ReadResult>(&result.value);
        return answer ? answer->payload : ZolvatMCPJSONValue("not a read result");
    }
    // The whole approval cycle: challenge, the user's approval, the repeated call.
    ToolResult approvedRun(const ZolvatMCPValidatedToolCall& made) {
        // If the first call is answered with anything but a challenge, that answer is the final
        // one. Refusals given before any approval therefore reach the caller through the same
        // helper, such as a stop for an unknown mission.
        ToolResult first = mutate(made);
        auto* challenge = std::get_if<ToolResult::MutationApprovalRequired>(&first.value);
        if (!challenge) return first;
        c().approvePendingMCPMutation();
        // The same call object has to be repeated, because the approval is bound to the request it
        // was given for and not just to the receipt id.
        return mutate(made, challenge->receipt.id);
    }
    // ASSERT_TRUE needs a void function, and when it fails it leaves this helper but not the test
    // that called it.
    void allowMutations() {
        c().setMCPMutationRequestsEnabled(true);
        ASSERT_TRUE(c().appState().mcpMutationRequestsEnabled);
    }
};

TEST_F(ZolvatMCPToolProviderTests, ReadsNeedTheReadSwitchWhileHealthNeedsNothing) {
    for (ZolvatMCPTool tool : {ZolvatMCPTool::status, ZolvatMCPTool::capabilities, ZolvatMCPTool::telemetrySummary,
                               ZolvatMCPTool::latestReceipt}) {
        // The fixture starts with read access off. Health, checked next, is answered regardless.
        EXPECT_EQ(read(tool), kUnavailable) << toString(tool);
    }
    EXPECT_EQ(provide({ToolAdmitted::Health{}}), ToolResult{ToolResult::Healthy{}});

    // The switch is set on the state directly and the same provider is asked again, so the
    // provider has to consult the state at each call rather than remember it from installation.
    c().appState().mcpReadAccessEnabled = true;
    // With no mission running, activeMission is still present and holds null, and the receipt
    // payload below is null as a whole.
    EXPECT_EQ(payload(ZolvatMCPTool::status),
              (Object{{"activeMission", nullptr}, {"pendingSystemAction", false}, {"persistenceHealthy", true}}));
    EXPECT_EQ(payload(ZolvatMCPTool::latestReceipt), ZolvatMCPJSONValue(nullptr));
    // The expected value comes from the payload builder itself, so this checks that the right
    // buffer is handed over, not how the summary is computed.
    EXPECT_EQ(payload(ZolvatMCPTool::telemetrySummary),
              ZolvatMCPReadPayload::telemetrySummary(services.telemetry->telemetryBuffer));
    // A mutation tool is not a read, whatever the switch says.
    EXPECT_EQ(provide({ToolAdmitted::Read{startCall()}}), kUnavailable);
    c().setMissionPersistenceWarningForTesting(std::string("Mission history could not be saved."));
    // The presence of a warning is what turns persistenceHealthy false.
    EXPECT_EQ(*payload(ZolvatMCPTool::status).find("persistenceHealthy"), ZolvatMCPJSONValue(false));
}

TEST_F(ZolvatMCPToolProviderTests, CapabilitiesReportEachCapabilityAndUnassessedOnesAsUnavailable) {
    c().appState().mcpReadAccessEnabled = true;
    // Starts from the app-only matrix and changes one capability in all its fields, so the
    // expected payload mixes default entries with one that is fully assessed.
    services.helper->matrix = HardwareHelperCapabilities::appOnly().replacing(
        HardwareCapability::displayBrightness,
        {HardwareCapabilityAvailability::availableControlled, HardwareCapabilitySource::publicAPI,
         HardwareReadbackRequirement::verified, HardwareRollbackRequirement::verified,
         HardwareValidationLevel::hardwareTested});
    // Erasing leaves a gap in the map instead of an explicit "unavailable". The payload must still
    // list fanTelemetry, filled with the same values as a capability that is not available.
    services.helper->matrix.assessments.erase(HardwareCapability::fanTelemetry);

    // Three texts make up an entry. The readback and rollback requirements set above are not part
    // of what the agent sees.
    auto entry = [](const char* availability, const char* source, const char* validation) {
        return ZolvatMCPJSONValue(Object{{"availability", availability}, {"source", source}, {"validation", validation}});
    };
    EXPECT_EQ(payload(ZolvatMCPTool::capabilities),
              (Object{
                  {"numericTemperatures", entry("helperRequired", "privilegedHelper", "notValidated")},
                  {"fanTelemetry", entry("unavailable", "none", "notValidated")},
                  {"fanPolicy", entry("unavailable", "none", "notValidated")},
                  {"privilegedPowerSamples", entry("helperRequired", "privilegedHelper", "notValidated")},
                  {"displayBrightness", entry("availableControlled", "publicAPI", "hardwareTested")},
              }));
}

TEST_F(ZolvatMCPToolProviderTests, MissionAndReceiptPayloadsCutNamesToTheirFirst120Characters) {
    c().appState().mcpReadAccessEnabled = true;
    std::string name;
    // Each of these characters takes more than one byte in UTF-8, so a limit counted in bytes
    // would keep fewer than 120 characters or split one in the middle.
    for (int i = 0; i < 200; ++i) name += "é";
    const std::string cut = Unicode::prefixCharacters(name, 120);
    // Checks the expected value before it is used: the 200 characters must really have been cut to
    // 120, or the comparisons below would prove nothing.
    ASSERT_EQ(Unicode::characterCount(cut), 120u);

    // The simulated clock stands still until the loop is advanced, so the time read here is
    // exactly the mission's start.
    const Date startedAt = clock.now();
    ASSERT_EQ(c().startMission(30, MissionOrigin::manual, name), std::nullopt);
    // Copied because the mission is no longer active after the stop, while its id is still needed
    // for the receipt.
    const Mission mission = *c().activeMission();
    const std::string id = asciiLowercased(mission.id.uuidString());
    EXPECT_EQ(*payload(ZolvatMCPTool::status).find("activeMission"),
              ZolvatMCPJSONValue(Object{{"id", id}, {"name", cut}, {"origin", "manual"}, {"state", "running"}}));

    // A quarter second has an exact binary form, so the duration can be compared for equality, and
    // it would reveal rounding to whole seconds. The stop comes long before the 30 minutes are
    // over, hence the outcome "aborted".
    loop.advance(90.25);
    c().stopMission("userRequestedStop");
    EXPECT_EQ(payload(ZolvatMCPTool::latestReceipt),
              (Object{
                  {"durationSeconds", 90.25},
                  {"endedAtMilliseconds", ZolvatMCPBridgeProtocol::milliseconds(startedAt + 90.25)},
                  {"missionID", id},
                  {"missionName", cut},
                  {"outcome", "aborted"},
                  {"startedAtMilliseconds", ZolvatMCPBridgeProtocol::milliseconds(startedAt)},
              }));
}

TEST_F(ZolvatMCPToolProviderTests, AMutationWaitsForTheUsersApprovalAndRunsOnce) {
    // With mutation requests off, the call is refused before a challenge is made, so the slot must
    // stay empty.
    EXPECT_EQ(mutate(startCall()), kGrantRequired);
    EXPECT_FALSE(c().mcpMutationApprovals().challenge);
    allowMutations();

    const Date requestedAt = clock.now();
    ToolResult first = mutate(startCall());
    auto* required = std::get_if<ToolResult::MutationApprovalRequired>(&first.value);
    ASSERT_TRUE(required);
    const auto receipt = required->receipt;
    EXPECT_EQ(receipt.tool, ZolvatMCPTool::startMission);
    // The right-hand side is a freshly built call, which shows that the digest depends on the
    // request's content and not on the object.
    EXPECT_EQ(receipt.requestSHA256, startCall().requestSHA256);
    EXPECT_EQ(receipt.expiresAtMilliseconds, ZolvatMCPBridgeProtocol::milliseconds(requestedAt + 60));
    // pendingMCPMutationChallenge is the copy shown to the user, while mcpMutationApprovals holds
    // the slot itself. They are separate, so a change to one has to be carried to the other.
    ASSERT_TRUE(c().pendingMCPMutationChallenge().value());
    EXPECT_EQ(c().pendingMCPMutationChallenge().value()->id, receipt.id);
    EXPECT_TRUE(c().isMCPChallengeExpiryScheduledForTesting());

    // The same call again is the same challenge; another call must wait its turn.
    loop.advance(10);
    // The whole answer is compared, receipt included. Ten seconds have passed, so a repeat that
    // made a new id or pushed the expiry back would show here.
    EXPECT_EQ(mutate(startCall()), first);
    EXPECT_EQ(mutate(call(ZolvatMCPTool::setEnergyProfile, {{"profile", "quiet"}})), kAnotherPending);
    // Not approved yet: refused, and the challenge stays.
    EXPECT_EQ(mutate(startCall(), receipt.id), kNotAuthorized);
    ASSERT_TRUE(c().pendingMCPMutationChallenge().value());

    c().approvePendingMCPMutation();
    // Approving keeps the challenge in place and marks it approved. It runs nothing by itself; the
    // mission starts when the agent repeats the call.
    ASSERT_TRUE(c().pendingMCPMutationChallenge().value());
    EXPECT_TRUE(c().pendingMCPMutationChallenge().value()->isApproved);
    // Approval covers exactly the challenged call.
    EXPECT_EQ(mutate(startCall("Other"), receipt.id), kNotAuthorized);

    // The mismatched call just before did not use up the approval, so the right call still
    // succeeds with the same id.
    EXPECT_EQ(mutate(startCall(), receipt.id), mutated({{"started", true}}));
    auto mission = c().activeMission();
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->origin, MissionOrigin::mcp);
    EXPECT_EQ(mission->name, "Render");
    // The agent's display choice must arrive as the mission's override, separate from the stored
    // preference.
    EXPECT_EQ(c().missionKeepDisplayAwakeOverride().value(), std::optional<bool>(true));
    EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
    // Spending the approval must also cancel the expiry timer, or it would later fire for a
    // challenge that is gone.
    EXPECT_FALSE(c().isMCPChallengeExpiryScheduledForTesting());
    EXPECT_FALSE(c().mcpMutationApprovals().challenge);

    // The approval was spent.
    c().stopMission("userRequestedStop");
    // The mission was stopped first, so this refusal can come from the spent approval and not from
    // a mission still running.
    EXPECT_EQ(mutate(startCall(), receipt.id), kNotAuthorized);
}

TEST_F(ZolvatMCPToolProviderTests, TheChallengeEndsAtItsExpiryOrWithTheUsersNo) {
    allowMutations();
    ASSERT_TRUE(std::holds_alternative<ToolResult::MutationApprovalRequired>(mutate(startCall()).value));
    // Together with the next advance this pins the limit: at 59 seconds the challenge is still
    // there, at exactly 60 it is gone.
    loop.advance(59);
    EXPECT_TRUE(c().pendingMCPMutationChallenge().value());
    loop.advance(1);
    EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
    EXPECT_FALSE(c().mcpMutationApprovals().challenge);
    EXPECT_FALSE(c().isMCPChallengeExpiryScheduledForTesting());

    // The user denies.
    ASSERT_TRUE(std::holds_alternative<ToolResult::MutationApprovalRequired>(mutate(startCall()).value));
    c().denyPendingMCPMutation();
    EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
    EXPECT_FALSE(c().mcpMutationApprovals().challenge);
    EXPECT_FALSE(c().isMCPChallengeExpiryScheduledForTesting());

    // An approval that comes too late clears the stale copy.
    ASSERT_TRUE(std::holds_alternative<ToolResult::MutationApprovalRequired>(mutate(startCall()).value));
    // Moves the clock without running the loop, so the expiry timer has not fired yet. The
    // approval itself must notice that 61 seconds exceed the 60 allowed.
    clock.advance(61);
    c().approvePendingMCPMutation();
    EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
    EXPECT_FALSE(c().isMCPChallengeExpiryScheduledForTesting());

    // Switching mutations off empties the slot, approval included.
    ASSERT_TRUE(std::holds_alternative<ToolResult::MutationApprovalRequired>(mutate(startCall()).value));
    c().approvePendingMCPMutation();
    // The id is taken before the switch goes off, since that clears the challenge it is read from.
    const UUID approved = c().pendingMCPMutationChallenge().value()->id;
    c().setMCPMutationRequestsEnabled(false);
    EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
    EXPECT_FALSE(c().mcpMutationApprovals().challenge);
    EXPECT_FALSE(c().mcpMutationApprovals().approval);
    allowMutations();
    // Mutations are on again here, so the answer is about the lost approval. With the switch off
    // it would be kGrantRequired.
    EXPECT_EQ(mutate(startCall(), approved), kNotAuthorized);
}

TEST_F(ZolvatMCPToolProviderTests, ApprovedMutationsActOnlyOnWhatTheyName) {
    allowMutations();
    // The profile text is matched exactly.
    ZolvatMCPValidatedToolCall capitalised = call(ZolvatMCPTool::setEnergyProfile, {{"profile", "quiet"}});
    // Put in after validation, so the provider itself meets the capital letter. The call's
    // requestSHA256 is still the one computed for "quiet".
    capitalised.arguments = {ZolvatMCPToolArguments::SetEnergyProfile{"Quiet"}};
    EXPECT_EQ(approvedRun(capitalised), kUnavailable);
    EXPECT_EQ(approvedRun(call(ZolvatMCPTool::setEnergyProfile, {{"profile", "quiet"}})), mutated({{"profile", "quiet"}}));
    // Read back from the defaults, not from the answer, to show that the profile was really
    // stored.
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::quiet);
    // A profile that could not be saved is refused, never answered as set.
    std::filesystem::remove(defaults.path());
    // A directory where the defaults file belongs makes the save fail. The file has to be removed
    // first, as a directory cannot be created over it.
    std::filesystem::create_directories(defaults.path() / "in the way");
    EXPECT_EQ(approvedRun(call(ZolvatMCPTool::setEnergyProfile, {{"profile", "performance"}})), kUnavailable);
    // The file is gone at this point, so "quiet" comes from what the defaults object still holds.
    // The failed change to "performance" must not remain there either.
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::quiet);
    // Clears the obstacle, contents included, so that later saves can succeed.
    std::filesystem::remove_all(defaults.path());

    // The release succeeds even though no mission is running, unlike the ordinary stop that
    // follows.
    EXPECT_EQ(approvedRun(call(ZolvatMCPTool::emergencyStop)), mutated({{"released", true}}));
    EXPECT_EQ(approvedRun(stopCall(UUID::random())), kNoActiveMission);

    ASSERT_EQ(approvedRun(startCall()), mutated({{"started", true}}));
    const UUID running = c().activeMission()->id;
    // An agent cannot extend or replace the running mission, nor stop another one.
    EXPECT_EQ(approvedRun(startCall("Second")), kAlreadyRunning);
    EXPECT_EQ(approvedRun(stopCall(UUID::random())), kNoActiveMission);
    // Comparing the id, and not just that some mission is active, rules out that the second start
    // replaced the first.
    EXPECT_EQ(c().activeMission()->id, running);

    EXPECT_EQ(approvedRun(stopCall(running)), mutated({{"stopped", true}}));
    EXPECT_FALSE(c().activeMission());
    // Stops made through the bridge carry their own reasons, one for an ordinary stop and another
    // for an emergency stop, so receipts can tell them apart from "userRequestedStop".
    EXPECT_EQ(c().missionRuntime().value().receipts().back().reason, std::optional<std::string>("mcpRequestedStop"));

    ASSERT_EQ(approvedRun(startCall()), mutated({{"started", true}}));
    EXPECT_EQ(approvedRun(call(ZolvatMCPTool::emergencyStop)), mutated({{"released", true}}));
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(c().missionRuntime().value().receipts().back().reason, std::optional<std::string>("mcpEmergencyStop"));
    EXPECT_TRUE(mac.powerAssertions().empty());
}

// A mutation that the state of things refuses says why, opens no challenge, and spends no
// approval; a stop's challenge ends with its mission.
TEST_F(ZolvatMCPToolProviderTests, RefusedMutationsSayWhyAndSpendNoApproval) {
    // One refusal each. The rows share a single controller, so every row depends on startAfresh
    // having cleared what the row before it left.
    struct Row {
        const char* name;
        // Arranges the state and makes the calls; returns the answer the agent is given last.
        std::function<ToolResult()> run;
        ToolResult answer;
        // What the slot holds afterwards: nothing, a challenge waiting, or one approved.
        enum class Slot { empty, waiting, approved } slot;
    };
    auto runManual = [&] {
        EXPECT_EQ(c().startMission(30, MissionOrigin::manual, std::string("Manual")), std::nullopt);
        return c().activeMission()->id;
    };
    // Uses EXPECT because a lambda that returns a value cannot use ASSERT. Without a challenge it
    // returns a random id, which matches no receipt, so the row fails by comparison and does not
    // crash.
    auto challengeID = [&](const ToolResult& result) {
        auto* required = std::get_if<ToolResult::MutationApprovalRequired>(&result.value);
        EXPECT_TRUE(required);
        return required ? required->receipt.id : UUID::random();
    };
    const std::vector<Row> rows = {
        {"a start while a mission runs", [&] { runManual(); return mutate(startCall()); }, kAlreadyRunning,
         Row::Slot::empty},
        {"an approved start repeated after a mission began",
         [&] {
             const UUID id = challengeID(mutate(startCall()));
             c().approvePendingMCPMutation();
             runManual();
             // The running mission is checked before the approval is spent. That is why this row
             // expects the slot to be still approved afterwards.
             return mutate(startCall(), id);
         },
         kAlreadyRunning, Row::Slot::approved},
        {"a stop of a mission that ended",
         [&] {
             const UUID ended = runManual();
             c().stopMission("userRequestedStop");
             return mutate(stopCall(ended));
         },
         kNoActiveMission, Row::Slot::empty},
        {"a stop of a mission that is not the active one",
         [&] {
             runManual();
             return mutate(stopCall(UUID::random()));
         },
         kNoActiveMission, Row::Slot::empty},
        {"an approved stop whose mission ended while it waited",
         [&] {
             const UUID running = runManual();
             const UUID id = challengeID(mutate(stopCall(running)));
             c().approvePendingMCPMutation();
             c().stopMission("userRequestedStop");
             // The challenge's removal is checked after the loop's queued work has run, not
             // straight after the stop.
             loop.runUntilIdle();
             // Dropped at the mission's end, before any repeat.
             EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
             // The receipt id no longer has a challenge, yet the answer names the missing mission
             // and not a rejected approval, which tells the agent more.
             return mutate(stopCall(running), id);
         },
         kNoActiveMission, Row::Slot::empty},
        {"another call while a request waits",
         [&] {
             challengeID(mutate(startCall()));
             return mutate(call(ZolvatMCPTool::setEnergyProfile, {{"profile", "quiet"}}));
         },
         kAnotherPending, Row::Slot::waiting},
    };
    // Both halves are needed: a leftover mission would refuse the next start, and a leftover
    // challenge would make the next request wait.
    auto startAfresh = [&] {
        if (c().activeMission()) c().stopMission("userRequestedStop");
        // Switching mutations off empties the slot.
        c().setMCPMutationRequestsEnabled(false);
        allowMutations();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startAfresh();
        EXPECT_EQ(row.run(), row.answer);
        // Compares the user's copy and the slot with the expected state. A challenge is held both
        // while waiting and once approved; an approval exists only in the second case.
        const auto& pending = c().pendingMCPMutationChallenge().value();
        EXPECT_EQ(pending.has_value(), row.slot != Row::Slot::empty);
        EXPECT_EQ(c().mcpMutationApprovals().challenge.has_value(), row.slot != Row::Slot::empty);
        EXPECT_EQ(c().mcpMutationApprovals().approval.has_value(), row.slot == Row::Slot::approved);
    }

    // The approval that a refusal left in place carries the start once the mission is over.
    startAfresh();
    const UUID id = challengeID(mutate(startCall()));
    c().approvePendingMCPMutation();
    runManual();
    EXPECT_EQ(mutate(startCall(), id), kAlreadyRunning);
    c().stopMission("userRequestedStop");
    // The same id that was refused a moment ago now works, because a refusal over a running
    // mission leaves the approval unspent.
    EXPECT_EQ(mutate(startCall(), id), mutated({{"started", true}}));
    EXPECT_FALSE(c().mcpMutationApprovals().challenge);
}

// The emergency release only lets go: it is put before the person at once, beside a request that
// waits, and shown first; the waiting request is shown again once it is answered.
TEST_F(ZolvatMCPToolProviderTests, AnEmergencyReleaseNeverWaitsBehindAnotherRequest) {
    allowMutations();
    ASSERT_EQ(c().startMission(30, MissionOrigin::manual, std::string("Manual")), std::nullopt);
    const UUID running = c().activeMission()->id;
    ToolResult stop = mutate(stopCall(running));
    ASSERT_TRUE(std::holds_alternative<ToolResult::MutationApprovalRequired>(stop.value));
    const UUID waiting = c().pendingMCPMutationChallenge().value()->id;

    ToolResult emergency = mutate(call(ZolvatMCPTool::emergencyStop));
    auto* required = std::get_if<ToolResult::MutationApprovalRequired>(&emergency.value);
    ASSERT_TRUE(required);
    // The release has its own slot, so two challenges exist at once: the user sees the release,
    // while the ordinary slot still holds the stop.
    EXPECT_EQ(c().pendingMCPMutationChallenge().value()->id, required->receipt.id);
    ASSERT_TRUE(c().mcpMutationApprovals().challenge);
    EXPECT_EQ(c().mcpMutationApprovals().challenge->id, waiting);
    // Another ordinary request still waits its turn, and is told why.
    EXPECT_EQ(mutate(call(ZolvatMCPTool::setEnergyProfile, {{"profile", "quiet"}})), kAnotherPending);

    // Approval goes to the challenge being shown, here the release. The stop waiting in the
    // ordinary slot must not be approved along with it.
    c().approvePendingMCPMutation();
    EXPECT_FALSE(c().mcpMutationApprovals().approval);
    EXPECT_EQ(mutate(call(ZolvatMCPTool::emergencyStop), required->receipt.id), mutated({{"released", true}}));
    EXPECT_FALSE(c().activeMission());
    // Running the release empties its own slot, just as an ordinary mutation does.
    EXPECT_FALSE(c().mcpEmergencyApprovals().challenge);
    // The stop's mission ended with the release: its challenge goes too, and nothing is left.
    loop.runUntilIdle();
    EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
    EXPECT_FALSE(c().mcpMutationApprovals().challenge);
    EXPECT_FALSE(c().isMCPChallengeExpiryScheduledForTesting());

    // Beside a start that waits, the start is shown again once the release is answered.
    ASSERT_TRUE(std::holds_alternative<ToolResult::MutationApprovalRequired>(mutate(startCall()).value));
    const UUID start = c().pendingMCPMutationChallenge().value()->id;
    ASSERT_TRUE(std::holds_alternative<ToolResult::MutationApprovalRequired>(mutate(call(ZolvatMCPTool::emergencyStop)).value));
    EXPECT_NE(c().pendingMCPMutationChallenge().value()->id, start);
    // Denying also acts on the challenge being shown, so it ends the release and leaves the start
    // waiting, with its expiry timer still set.
    c().denyPendingMCPMutation();
    ASSERT_TRUE(c().pendingMCPMutationChallenge().value());
    EXPECT_EQ(c().pendingMCPMutationChallenge().value()->id, start);
    EXPECT_TRUE(c().isMCPChallengeExpiryScheduledForTesting());
    // No simulated time has passed since the start was requested, so 60 seconds reach exactly its
    // original expiry. Being hidden behind the release gave it no extra time.
    loop.advance(60);
    EXPECT_FALSE(c().pendingMCPMutationChallenge().value());
}

// An emergency stop during a sentinel's sleep or shutdown releases sleep prevention and withdraws
// what can be withdrawn; the answer says when a shutdown the session's own dialog asks about still
// waits, for that dialog is the person's to answer.
// Each request that waits for the person is told on the desktop at once, naming it, with its two
// answers as the notice's buttons, and the notice is withdrawn however the request ends; an
// emergency release takes the notice's place before an ordinary request.
TEST_F(ZolvatMCPToolProviderTests, EachRequestThatWaitsIsToldOnTheDesktopUntilItEnds) {
    allowMutations();
    auto& notifications = services.notifications;
    int cardsOpened = 0;
    c().whenApprovalNoticeIsOpened([&] { ++cardsOpened; });
    using Notices = MCPApprovalNotices;
    // Where the notice of the waiting request stands: what was shown for it, and whether it was
    // withdrawn.
    auto noticeOf = [&](const UUID& id) -> const platform::UserNotificationRequest* {
        // The result points into the list of delivered notices, so it should be looked up again
        // after a further delivery and not kept.
        for (const auto& notice : notifications.delivered) {
            if (notice.identifier == Notices::noticeIdentifier(id)) return &notice;
        }
        return nullptr;
    };
    auto withdrawn = [&](const UUID& id) {
        // Returns a count, so the checks for 1 also catch a notice withdrawn twice.
        return std::count(notifications.withdrawn.begin(), notifications.withdrawn.end(), Notices::noticeIdentifier(id));
    };
    // Each row is one way for the waiting to end. The flag says whether an approved challenge
    // remains, since approving ends the notice but not the request.
    struct Row {
        const char* name;
        std::function<void(const UUID& notice)> end;
        bool approved;
    };
    const std::vector<Row> rows = {
        {"Approve once on the notice",
         [&](const UUID& id) { notifications.invokeAction(Notices::noticeIdentifier(id), "approve"); }, true},
        {"Reject on the notice",
         [&](const UUID& id) { notifications.invokeAction(Notices::noticeIdentifier(id), "reject"); }, false},
        {"Approve once in Settings", [&](const UUID&) { c().approvePendingMCPMutation(); }, true},
        {"its expiry", [&](const UUID&) { loop.advance(60); }, false},
        {"mutation requests switched off", [&](const UUID&) { c().setMCPMutationRequestsEnabled(false); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        allowMutations();
        // The list of delivered notices grows over all rows, so each row measures from its own
        // starting size.
        const std::size_t before = notifications.delivered.size();
        ToolResult first = mutate(startCall());
        auto* required = std::get_if<ToolResult::MutationApprovalRequired>(&first.value);
        ASSERT_TRUE(required);
        const UUID id = required->receipt.id;
        loop.runUntilIdle();
        ASSERT_EQ(notifications.delivered.size(), before + 1);
        const auto* notice = noticeOf(id);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title, "MCP action approval required");
        // Built from startCall's defaults: the name "Render", 30 minutes, and true shown as "Yes".
        EXPECT_EQ(notice->body, "Start mission \u2018Render\u2019 for 30 minutes; keep display awake: Yes.");
        EXPECT_EQ(notice->actions, (std::vector<platform::UserNotificationAction>{
                                       {"approve", "Approve once"}, {"reject", "Reject"},
                                       {"default", "Review in Zolvat Settings"}}));
        // A click on the notice opens its card; the request still waits.
        const int opened = cardsOpened;
        notifications.invokeAction(Notices::noticeIdentifier(id), "default");
        loop.runUntilIdle();
        EXPECT_EQ(cardsOpened, opened + 1);
        EXPECT_EQ(c().mcpApprovalNoticeShown(), std::optional<UUID>(id));

        row.end(id);
        loop.runUntilIdle();
        const auto& pending = c().pendingMCPMutationChallenge().value();
        // An approved request is still pending until the agent repeats its call. After a
        // rejection, the expiry or the switch, nothing is left.
        EXPECT_EQ(pending.has_value() && pending->isApproved, row.approved);
        EXPECT_EQ(withdrawn(id), 1);
        EXPECT_EQ(c().mcpApprovalNoticeShown(), std::nullopt);
        // Ending the request withdraws its notice but must not deliver another one.
        EXPECT_EQ(notifications.delivered.size(), before + 1);
        // The notice's buttons no longer answer anything.
        notifications.invokeAction(Notices::noticeIdentifier(id), "reject");
        loop.runUntilIdle();
        // In the approved rows this shows that a late "reject" on a withdrawn notice does not
        // revoke the approval.
        EXPECT_EQ(c().pendingMCPMutationChallenge().value().has_value() && c().pendingMCPMutationChallenge().value()->isApproved,
                  row.approved);
        // An approved challenge would otherwise survive into the next row, where the identical
        // startCall() would get the same challenge back and no new notice.
        c().setMCPMutationRequestsEnabled(false);
    }

    // An emergency release beside a waiting request: its notice replaces the other's, which comes
    // back once the release is answered.
    allowMutations();
    ToolResult ordinary = mutate(startCall());
    // std::get throws if the answer is not a challenge, so a wrong answer fails the test at this
    // line.
    const UUID ordinaryID = std::get<ToolResult::MutationApprovalRequired>(ordinary.value).receipt.id;
    loop.runUntilIdle();
    ToolResult emergency = mutate(call(ZolvatMCPTool::emergencyStop));
    const UUID emergencyID = std::get<ToolResult::MutationApprovalRequired>(emergency.value).receipt.id;
    loop.runUntilIdle();
    EXPECT_EQ(c().mcpApprovalNoticeShown(), std::optional<UUID>(emergencyID));
    ASSERT_TRUE(noticeOf(emergencyID));
    EXPECT_EQ(noticeOf(emergencyID)->body, "Emergency release of Zolvat-owned mission activity.");
    // The ordinary request itself still waits; its notice alone was taken down to make room for
    // the release.
    EXPECT_EQ(withdrawn(ordinaryID), 1);
    notifications.invokeAction(Notices::noticeIdentifier(emergencyID), "reject");
    loop.runUntilIdle();
    EXPECT_EQ(c().mcpApprovalNoticeShown(), std::optional<UUID>(ordinaryID));
}

TEST_F(ZolvatMCPToolProviderTests, AnEmergencyStopSaysWhenASystemActionStillWaits) {
    using Hold = SentinelSystemActionRequestHold;
    const struct {
        const char* name;
        SentinelAction action;
        Hold hold;
        // The two values fall on either side of the sleep's countdown: 8 lies within it, 30.25
        // after it.
        double after;  // seconds after the completion
        Object answer;
    } cases[]{
        {"in a sleep's countdown", SentinelAction::sleepSystem, Hold::sentToTheSystem, 8, {{"released", true}}},
        {"waiting for the sleep", SentinelAction::sleepSystem, Hold::sentToTheSystem, 30.25, {{"released", true}}},
        {"while Zolvat's own confirmation asks", SentinelAction::requestShutdown, Hold::ownConfirmation, 30.25,
         {{"released", true}}},
        {"while the session's dialog asks", SentinelAction::requestShutdown, Hold::sessionDialog, 30.25,
         {{"released", true}, {"pendingSystemAction", true}}},
    };
    allowMutations();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Set before the sentinel completes, so the fake already has the right hold when the
        // action reaches it during the time that follows.
        services.executor->hold = test.hold;
        completeSentinel(test.action);
        loop.advance(test.after);
        EXPECT_EQ(approvedRun(call(ZolvatMCPTool::emergencyStop)), mutated(test.answer));
        // The expected answer doubles as the expected state: pendingSystemAction must be reported
        // exactly when an action is still pending after the stop.
        EXPECT_EQ(c().hasPendingSystemAction(), test.answer.contains("pendingSystemAction"));
        EXPECT_TRUE(mac.powerAssertions().empty());
        // The next case arms afresh once this one has ended, as the system would end it.
        if (c().hasPendingSystemAction()) services.confirmationMonitor->handler(test.action, clock.now());
        // Stops the test if an action is left over, since the next case would then begin from the
        // wrong state.
        ASSERT_FALSE(c().hasPendingSystemAction());
    }
}

TEST_F(ZolvatMCPToolProviderTests, SwitchesFollowTheBridgeAndTheProviderOutlivesNoController) {
    // Companion pairing starts or stops the service on every call.
    c().setCompanionPairingEnabled(true);
    c().setCompanionPairingEnabled(true);
    c().setCompanionPairingEnabled(false);
    // On, on, off gives two starts and one stop, so the repeated "on" is passed to the service and
    // not dropped as unchanged.
    EXPECT_EQ(log.count("companion.start"), 2u);
    EXPECT_EQ(log.count("companion.stop"), 1u);
    EXPECT_FALSE(c().appState().companionPairingEnabled);

    // A copy that outlives the controller, as a bridge might hold one while the app shuts down.
    MCPBridgeToolProvider provider = services.mcp->toolProvider;
    controller.reset();
    // Health normally needs no switch at all, so a refusal here can come only from the controller
    // being gone.
    EXPECT_EQ(provider({ToolAdmitted::Health{}}), kUnavailable);

    // A bridge that did not start leaves mutations off.
    services.mcpStartResult = false;
    // Run by hand to build a second controller on the same services. The failing start result has
    // to be set before this, so that it already applies when mutations are switched on.
    SetUp();
    c().setMCPMutationRequestsEnabled(true);
    EXPECT_FALSE(c().appState().mcpMutationRequestsEnabled);
    // The agent is told that the grant is missing, the same answer as when the user has not
    // switched mutations on.
    EXPECT_EQ(mutate(startCall()), kGrantRequired);
}

}  // namespace
}  // namespace zolvat
