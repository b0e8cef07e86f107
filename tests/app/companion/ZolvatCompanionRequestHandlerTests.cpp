/*
 * Checks what a started controller gives its companion service: a status answer, a list of receipt
 * summaries and a handler for requests. The tests set state on the simulated machine, the fake
 * services or the controller's mission runtime, then call the handlers as installed, so each
 * answer passes through the controller's own code. Most tests use a started controller on the
 * simulated Mac. The display wake test builds its own controller on private message buses with
 * mocked services. The last test calls the handlers after their controller is gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/ZolvatController.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionPacketAdmission.hpp"
#include "platform/linux/DesktopScreenSaver.hpp"
#include "platform/linux/LogindPowerAssertionService.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using testing::CallLog;
using testing::FakeControllerServices;
using Message = ZolvatCompanionMessage;

class ZolvatCompanionRequestHandlerTests : public testing::StartedControllerFixture {
protected:
    // Returns a reference, so each call reaches the handlers the service holds at that moment; the
    // last test takes a copy instead.
    CompanionHandlers& handlers() { return services.companion->handlers; }
    // Rounds to the nearest millisecond rather than cutting off, because a product such as 1.005 *
    // 1000 can land just below the whole number, and cutting off would give 1004.
    std::int64_t nowMilliseconds() const { return std::llround(clock.now().timeIntervalSince1970() * 1000.0); }
    // Starts a 30-minute mission and returns a copy, so its id stays usable after the mission has
    // ended. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    Mission runMission(std::string name = "Render") {
        EXPECT_EQ(c().startMission(30, MissionOrigin::manual, std::move(name)), std::nullopt);
        return *c().activeMission();
    }
};

TEST_F(ZolvatCompanionRequestHandlerTests, StatusWithoutMissionOrBattery) {
    // A missing battery must come out as no percentage at all, not as zero.
    services.battery->batteryAvailable = false;
    auto first = handlers().statusProvider();
    EXPECT_EQ(first.authoritativeSequence, 1u);
    EXPECT_EQ(first.generatedAtMilliseconds, nowMilliseconds());
    EXPECT_EQ(first.mission, std::nullopt);
    EXPECT_FALSE(first.onBattery);
    EXPECT_EQ(first.batteryPercent, std::nullopt);
    EXPECT_EQ(first.energyProfile, std::string(toString(AppState::energyProfile(defaults))));
    EXPECT_EQ(first.pendingApprovalCount, 0);

    // The fakes change between two calls of the same handler, so the second answer shows that
    // state is read at each call. The service's pending flag becomes a count of 1.
    services.battery->batteryAvailable = true;
    services.battery->level = 64;
    services.companion->pendingRequest = true;
    auto second = handlers().statusProvider();
    EXPECT_EQ(second.authoritativeSequence, 2u);
    EXPECT_EQ(second.batteryPercent, 64);
    EXPECT_EQ(second.pendingApprovalCount, 1);

    // No sequence number follows the greatest one, so the call throws instead of wrapping round to
    // 0, and the counter stays where it was.
    c().setCompanionStatusSequenceForTesting(UINT64_MAX);
    EXPECT_THROW(handlers().statusProvider(), ZolvatCompanionReplayError);
    EXPECT_EQ(c().companionStatusSequence(), UINT64_MAX);
}

TEST_F(ZolvatCompanionRequestHandlerTests, MissionSummary) {
    auto mission = runMission(std::string(130, 'a'));
    auto status = handlers().statusProvider();
    ASSERT_TRUE(status.mission);
    EXPECT_EQ(status.mission->id, mission.id);
    EXPECT_EQ(status.mission->name, std::string(120, 'a'));
    EXPECT_EQ(status.mission->state, "running");
    // The 30 minutes given to startMission come back as a lease of 1,800,000 milliseconds.
    EXPECT_EQ(status.mission->leaseExpiresAtMilliseconds - status.mission->startedAtMilliseconds, 30 * 60 * 1000);
    EXPECT_EQ(status.mission->progress.kind, ZolvatCompanionProgressKind::activityOnly);
    EXPECT_EQ(status.mission->progress.updatedAtMilliseconds, status.generatedAtMilliseconds);

    // Never started and without a lease: the creation time stands for both.
    Mission draft;
    draft.id = UUID::random();
    draft.createdAt = Date(700000000.0);
    draft.name = std::string(59, 'a');
    for (int i = 0; i < 21; ++i) draft.name += "\xC3\xA9";  // 59 + 42 bytes, then one more pushes past 120
    // The seven three-byte characters fill bytes 102 to 122, so a plain cut at 120 would keep one
    // byte of the seventh and leave broken UTF-8. The cut has to step back to 119.
    draft.name += "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    auto summary = c().companionMissionSummary(draft, 1);
    EXPECT_EQ(summary.startedAtMilliseconds, std::llround(Date(700000000.0).timeIntervalSince1970() * 1000));
    EXPECT_EQ(summary.leaseExpiresAtMilliseconds, summary.startedAtMilliseconds);
    EXPECT_EQ(summary.name.size(), 119u);  // 59 + 42 + six 3-byte characters; the seventh would make 122
    EXPECT_EQ(summary.state, "draft");
}

TEST_F(ZolvatCompanionRequestHandlerTests, NewestTwentyReceiptsNewestFirst) {
    std::vector<MissionReceipt> receipts;
    // The index goes into the name and both dates, and its parity picks the outcome: 24 is
    // completed, 23 aborted.
    for (int i = 0; i < 25; ++i) {
        receipts.push_back(MissionReceipt::make(UUID::random(), UUID::random(), "Mission " + std::to_string(i),
                                                i % 2 ? MissionOutcome::aborted : MissionOutcome::completed,
                                                Date(700000000.0 + i), Date(700000100.0 + i), std::nullopt));
    }
    c().setMissionRuntimeForTesting(MissionRuntime(SafetyPolicy{}, receipts));
    auto summaries = handlers().receiptsProvider();
    ASSERT_EQ(summaries.size(), 20u);
    EXPECT_EQ(summaries.front().missionName, "Mission 24");
    // Of the indexes 0 to 24, the newest twenty are 24 down to 5.
    EXPECT_EQ(summaries.back().missionName, "Mission 5");
    EXPECT_EQ(summaries.front().receiptID, receipts[24].id);
    EXPECT_EQ(summaries[0].outcome, "completed");
    EXPECT_EQ(summaries[1].outcome, "aborted");
    EXPECT_EQ(summaries[0].endedAtMilliseconds - summaries[0].startedAtMilliseconds, 100000);
}

TEST_F(ZolvatCompanionRequestHandlerTests, SummarisedNamesLoseSurroundingWhiteSpace) {
    // With " tail" added the name has 124 bytes, and its first 120 are the letters plus one space.
    // Trimming must therefore also happen after the cut, or the shown name would end in that
    // space.
    const std::string a119(119, 'a');
    const std::vector<std::pair<std::string, std::string>> names{
        {"Render finished  ", "Render finished"},  // kept from before titles were trimmed
        {"\n Render", "Render"},
        {a119 + " tail", a119},  // the cut ends on a space
    };
    // Missions and receipts are summarised by separate methods, so each name goes through both and
    // must come out the same.
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name);
        Mission mission;
        mission.id = UUID::random();
        mission.createdAt = Date(700000000.0);
        mission.name = name;
        EXPECT_EQ(c().companionMissionSummary(mission, 1).name, shown);
        auto receipt = MissionReceipt::make(UUID::random(), mission.id, name, MissionOutcome::completed,
                                            Date(700000000.0), Date(700000100.0), std::nullopt);
        EXPECT_EQ(ZolvatController::companionReceiptSummary(receipt).missionName, shown);
    }
}

// A record the companion cannot take is left out; the rest of the answer still goes.
TEST_F(ZolvatCompanionRequestHandlerTests, OneBadRecordLeavesTheRestOfTheAnswer) {
    std::vector<MissionReceipt> receipts;
    // The name with a control character stands in the middle, so that a record on either side of
    // it has to survive.
    for (std::string name : {"Nightly backup", "Bell\x07", "Render"}) {
        receipts.push_back(MissionReceipt::make(UUID::random(), UUID::random(), name, MissionOutcome::completed,
                                                Date(700000000.0), Date(700000100.0), std::nullopt));
    }
    c().setMissionRuntimeForTesting(MissionRuntime(SafetyPolicy{}, receipts));
    auto summaries = handlers().receiptsProvider();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].missionName, "Render");
    EXPECT_EQ(summaries[1].missionName, "Nightly backup");

    runMission("Bell\x07");
    auto status = handlers().statusProvider();
    EXPECT_EQ(status.mission, std::nullopt);
    // The status still goes out without its mission. It carries number 1 because the receipts
    // answer above used up no status number.
    EXPECT_EQ(status.authoritativeSequence, 1u);
}

TEST_F(ZolvatCompanionRequestHandlerTests, RequestsForTheActiveMissionOnly) {
    auto mission = runMission();
    // Drops the events recorded so far, so that those counted below come from the wake requests
    // alone.
    mac.clearPowerAssertionEvents();
    EXPECT_FALSE(handlers().requestHandler({Message::RequestDisplayWake{UUID::random(), UUID::random()}}));
    EXPECT_TRUE(mac.powerAssertionEvents().empty());
    EXPECT_TRUE(handlers().requestHandler({Message::RequestDisplayWake{mission.id, UUID::random()}}));
    auto events = mac.powerAssertionEvents();
    ASSERT_EQ(events.size(), 2u);  // declared and released at once
    EXPECT_EQ(events[0].kind, platform::SimulatedMac::PowerAssertionEvent::Kind::created);
    EXPECT_EQ(events[1].kind, platform::SimulatedMac::PowerAssertionEvent::Kind::released);

    EXPECT_FALSE(handlers().requestHandler({Message::RequestEmergencyStop{UUID::random(), UUID::random()}}));
    EXPECT_TRUE(c().activeMission());
    // A status request is not carried out here, even with a mission running; status comes from
    // statusProvider.
    EXPECT_FALSE(handlers().requestHandler({Message::RequestStatus{UUID::random()}}));
    EXPECT_TRUE(handlers().requestHandler({Message::RequestEmergencyStop{mission.id, UUID::random()}}));
    EXPECT_FALSE(c().activeMission());
    ASSERT_FALSE(c().missionRuntime().value().receipts().empty());
    EXPECT_EQ(c().missionRuntime().value().receipts().back().reason, "companionEmergencyStop");
    // The id that was accepted a moment ago is refused now, since no mission is active any more.
    EXPECT_FALSE(handlers().requestHandler({Message::RequestEmergencyStop{mission.id, UUID::random()}}));
}

// The display wake on Linux: logind holds the mission's lock, the desktop's screen saver takes the
// declared activity.
class CompanionDisplayWakeOnLinuxTests : public testing::ControllerFixture {
protected:
    void SetUp() override {
        // The mocked object needs this method before a wake can reach it; the mock then logs the
        // calls that the test reads back.
        screenSaver.mock("AddMethod", {"org.freedesktop.ScreenSaver", "SimulateUserActivity", "", "", ""});
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, assertions, mac.registryService(), services, folder.path()});
        controller->start();
    }
    // The controller goes before the services it was given.
    void TearDown() override { controller.reset(); }
    static std::unique_ptr<platform::MessageBus> connectTo(const testing::PrivateMessageBus& bus) {
        std::string failure;
        return platform::MessageBus::connect(platform::MessageBus::Kind::session, bus.address(), failure);
    }

    // The order of these members matters: C++ builds them from top to bottom and destroys them in
    // reverse, and the later ones hold pointers into the earlier ones. The connections need their
    // buses, desktop needs session, and assertions needs both system and desktop. The controller
    // belongs to the base fixture and would outlive them all, hence the reset in TearDown.
    testing::PrivateMessageBus systemBus;
    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    testing::DBusMockService screenSaver{
        sessionBus, testing::DBusMockService::bareObject("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                         "org.freedesktop.ScreenSaver", false)};
    std::unique_ptr<platform::MessageBus> system = connectTo(systemBus);
    std::unique_ptr<platform::MessageBus> session = connectTo(sessionBus);
    platform::DesktopScreenSaver desktop{session.get()};
    platform::LogindPowerAssertionService assertions{system.get(), "", &desktop};
};

TEST_F(CompanionDisplayWakeOnLinuxTests, ReachesTheDesktopsScreenSaver) {
    ASSERT_EQ(c().startMission(30, MissionOrigin::manual, "Render"), std::nullopt);
    auto mission = *c().activeMission();
    EXPECT_TRUE(services.companion->handlers.requestHandler({Message::RequestDisplayWake{mission.id, UUID::random()}}));
    // The text compared is how an empty list of calls prints, with its type spelled out because
    // there are no elements to show it.
    EXPECT_NE(screenSaver.mock("GetMethodCalls", {"SimulateUserActivity"}), "(@a(tav) [],)\n");
    EXPECT_TRUE(assertions.holdsAnyLock());  // the mission's, untouched by the wake
}

TEST_F(ZolvatCompanionRequestHandlerTests, HandlersOutlivingTheControllerRefuse) {
    // A copy, so that the callables remain in the test's hands whatever happens to the service's
    // own when the controller goes.
    auto installed = handlers();
    controller.reset();
    // Caught by hand rather than with EXPECT_THROW, because the error's kind is checked too; FAIL
    // is reached only if nothing was thrown.
    try {
        installed.statusProvider();
        FAIL();
    } catch (const ZolvatCompanionCryptoError& error) {
        EXPECT_EQ(error.kind(), ZolvatCompanionCryptoError::Case::invalidPacket);
    }
    EXPECT_THROW(installed.receiptsProvider(), ZolvatCompanionCryptoError);
    // This handler answers with a bool, so it refuses by returning false where the two providers
    // throw.
    EXPECT_FALSE(installed.requestHandler({Message::RequestStatus{UUID::random()}}));
}

}  // namespace
}  // namespace zolvat
