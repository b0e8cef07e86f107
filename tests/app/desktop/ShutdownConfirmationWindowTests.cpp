// Zolvat's own shutdown confirmation where the session has no dialog: shown with its countdown,
// drawn offscreen (saved under screens/), and logind asked to power off only when confirmed or
// when the countdown ends.

#include "app/desktop/ShutdownConfirmationWindow.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>

#include "app/sentinel/SentinelSystemActionConfirmationMonitor.hpp"
#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"
#include "base/Clock.hpp"
#include "platform/linux/LogindSystemPowerControl.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "platform/linux/MessageBus.hpp"
#include "tests/app/desktop/DesktopTestApplication.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/WaitUntil.hpp"
#include "ui/qt/NodeWindow.hpp"

namespace zolvat {
namespace {

constexpr const char* kNoCalls = "(@a(tav) [],)\n";
using Shown = platform::SystemPowerControl::ShutdownConfirmation;

class ShutdownConfirmationWindowTests : public ::testing::Test {
protected:
    ShutdownConfirmationWindowTests() {
        testing::desktopTestApplication();
        power.setOwnConfirmation(&confirmation);
    }
    ~ShutdownConfirmationWindowTests() override {
        bus->stopDispatching();
        QApplication::processEvents();
    }
    static std::unique_ptr<platform::MessageBus> connectTo(const testing::PrivateMessageBus& bus) {
        std::string failure;
        return platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    }
    std::string powerOffCalls() const { return logind.mock("GetMethodCalls", {"PowerOff"}); }
    void press(const std::string& identifier) {
        auto* button = confirmation.window()->findChild<QAbstractButton*>(QString::fromStdString(identifier));
        ASSERT_NE(button, nullptr) << identifier;
        button->click();
        QApplication::processEvents();
    }
    std::string countdownShown() const {
        auto* text = confirmation.window()->findChild<QLabel*>("shutdownConfirmation.countdown");
        return text ? text->text().toStdString() : "";
    }

    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    std::unique_ptr<platform::MessageBus> bus = connectTo(systemBus);
    platform::LogindSystemPowerControl power{bus.get()};
    desktop::ShutdownConfirmationWindow confirmation{loop, ZOLVAT_SYMBOLS_DIRECTORY};
};

TEST_F(ShutdownConfirmationWindowTests, CountsDownInAModalWindowAndCancellingAsksNothing) {
    ASSERT_EQ(power.requestShutdownConfirmation(5, {}), Shown::ownConfirmation);
    ASSERT_NE(confirmation.window(), nullptr);
    EXPECT_TRUE(confirmation.window()->isVisible());
    EXPECT_TRUE(confirmation.window()->isModal());
    EXPECT_EQ(countdownShown(), "This computer shuts down in 60 seconds.");
    loop.advance(3);
    QApplication::processEvents();
    EXPECT_EQ(countdownShown(), "This computer shuts down in 57 seconds.");

    std::filesystem::create_directories(ZOLVAT_SCREENS_DIRECTORY);
    const QImage picture = confirmation.window()->grab().toImage();
    EXPECT_TRUE(picture.save(ZOLVAT_SCREENS_DIRECTORY "/shutdown-confirmation.png"));

    press("shutdownConfirmation.cancel");
    EXPECT_EQ(confirmation.window(), nullptr);
    // The countdown has stopped with it: nothing is asked, now or later.
    loop.advance(120);
    EXPECT_EQ(powerOffCalls(), kNoCalls);
}

// Withdrawn by the program, or slept through, the confirmation is cancelled: nothing powers off,
// neither then nor on the wake.
TEST_F(ShutdownConfirmationWindowTests, AWithdrawnOrSleptThroughConfirmationClosesAsCancelled) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    for (const Case& c : {Case{"withdrawn", [&] { power.withdrawShutdownConfirmation(); }},
                          Case{"slept through", [&] {
                                   clock.advance(600);  // no timer ran while asleep
                                   loop.runUntilIdle();
                               }}}) {
        SCOPED_TRACE(c.name);
        std::optional<bool> refused;
        ASSERT_EQ(power.requestShutdownConfirmation(5, [&] { refused = true; }), Shown::ownConfirmation);
        loop.advance(3);
        c.act();
        QApplication::processEvents();
        EXPECT_EQ(confirmation.window(), nullptr);
        EXPECT_EQ(refused, true);  // as the person's Cancel
        loop.advance(120);
        EXPECT_EQ(powerOffCalls(), kNoCalls);
    }
}

TEST_F(ShutdownConfirmationWindowTests, ConfirmingOrLettingTheCountdownEndAsksLogindToPowerOff) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    for (const Case& c : {Case{"Shut Down pressed", [&] { press("shutdownConfirmation.shutDown"); }},
                          Case{"countdown ended", [&] { loop.advance(60); }}}) {
        SCOPED_TRACE(c.name);
        logind.mock("ClearCalls");
        ASSERT_EQ(power.requestShutdownConfirmation(5, {}), Shown::ownConfirmation);
        EXPECT_EQ(powerOffCalls(), kNoCalls);
        c.act();
        EXPECT_EQ(confirmation.window(), nullptr);
        // Interactive: polkit may ask the person to authorize it.
        EXPECT_TRUE(testing::waitUntil([&] { return powerOffCalls().find("[<true>]") != std::string::npos; }));
    }
}

// A sentinel's shutdown on this platform where the session offers no shutdown dialog: the handoff
// asks through Zolvat's own confirmation, and the person's answer there ends it at once, so that
// nothing stays pending behind a window that is gone.
class ShutdownHandoffTests : public ShutdownConfirmationWindowTests {
protected:
    ShutdownHandoffTests() {
        // logind answers PowerOff and then announces the shutdown, as it does.
        logind.mock("AddMethod", {"org.freedesktop.login1.Manager", "PowerOff", "b", "''",
                                  "self.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForShutdown', 'b', [True])"});
        runner = std::make_unique<SentinelSystemActionHandoffRunner>(
            loop, std::make_unique<SentinelSystemActionConfirmationMonitor>(loop, clock, workspace),
            std::make_unique<SentinelSystemActionExecutor>(power, workspace),
            SentinelSystemActionHandoffRunnerHost{
                [this](const SentinelSystemActionReceipt& receipt) { receipts.push_back(receipt); },
                [](bool) {}});
    }
    ~ShutdownHandoffTests() override { runner.reset(); }

    // Counts down the sentinel's shutdown until Zolvat's confirmation shows.
    void countDownToTheConfirmation() {
        AuthorizedSentinelPlan plan = testing::sentinelPlan(UUID::random(), clock.now(), SentinelAction::requestShutdown);
        runner->begin(plan, testing::verifiedReceipt(plan, clock.now()));
        loop.advance(30.25);
        QApplication::processEvents();
        ASSERT_NE(confirmation.window(), nullptr);
        ASSERT_EQ(runner->pendingAction()->action, SentinelAction::requestShutdown);
    }

    platform::LogindWorkspace workspace{bus.get(), std::nullopt, {}};
    std::unique_ptr<SentinelSystemActionHandoffRunner> runner;
    std::vector<SentinelSystemActionReceipt> receipts;
};

TEST_F(ShutdownHandoffTests, CancelInZolvatsOwnConfirmationEndsTheHandoffAtOnceAsRefused) {
    countDownToTheConfirmation();
    loop.advance(5);
    const Date answeredAt = clock.now();
    press("shutdownConfirmation.cancel");
    loop.runUntilIdle();

    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].outcome, SentinelSystemActionReceiptOutcome::executionRefused);
    EXPECT_EQ(receipts[0].endedAt, answeredAt);  // the answer, not the 120 s timeout
    EXPECT_FALSE(runner->isPending());
    EXPECT_EQ(powerOffCalls(), kNoCalls);
    // Nothing more comes of it: no timeout, no second receipt.
    loop.advance(130);
    EXPECT_EQ(receipts.size(), 1u);
}

TEST_F(ShutdownHandoffTests, ShutDownInZolvatsOwnConfirmationIsConfirmedByLogindsAnnouncement) {
    countDownToTheConfirmation();
    press("shutdownConfirmation.shutDown");
    ASSERT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return !receipts.empty();
    }));
    EXPECT_EQ(receipts[0].outcome, SentinelSystemActionReceiptOutcome::confirmedBySystem);
    EXPECT_FALSE(runner->isPending());
}

// A stop, or the system's own sleep announced by logind, closes Zolvat's confirmation window with
// the receipt of that end, and nothing powers off or suspends after it.
TEST_F(ShutdownHandoffTests, AStopOrTheSystemsSleepClosesZolvatsConfirmationAndNothingFollows) {
    auto announceSleep = [&] {
        logind.mock("EmitSignal", {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<true>]"});
    };
    struct Case {
        const char* name;
        bool asking;  // the confirmation shows when it comes
        std::function<void()> act;
        SentinelSystemActionReceiptOutcome expected;
    };
    const std::vector<Case> cases{
        {"stopped while it asks", true, [&] { runner->resolvePending(); },
         SentinelSystemActionReceiptOutcome::confirmationInterrupted},
        {"the system sleeps while it asks", true, announceSleep, SentinelSystemActionReceiptOutcome::confirmationMismatched},
        {"the system sleeps in the countdown", false, announceSleep,
         SentinelSystemActionReceiptOutcome::cancelledBeforeExecution},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        receipts.clear();
        logind.mock("ClearCalls");
        if (test.asking) {
            countDownToTheConfirmation();
        } else {
            AuthorizedSentinelPlan plan =
                testing::sentinelPlan(UUID::random(), clock.now(), SentinelAction::requestShutdown);
            runner->begin(plan, testing::verifiedReceipt(plan, clock.now()));
            loop.advance(8);
        }
        test.act();
        ASSERT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return !receipts.empty();
        }));
        QApplication::processEvents();
        EXPECT_EQ(receipts[0].outcome, test.expected);
        EXPECT_EQ(confirmation.window(), nullptr);
        EXPECT_FALSE(runner->isPending());
        // Past the countdown, the confirmation's 60 seconds and the confirmation timeout.
        loop.advance(200);
        QApplication::processEvents();
        EXPECT_EQ(confirmation.window(), nullptr);
        EXPECT_EQ(receipts.size(), 1u);
        EXPECT_EQ(powerOffCalls(), kNoCalls);
        EXPECT_EQ(logind.mock("GetMethodCalls", {"Suspend"}), kNoCalls);
        runner->forgetEnded();
    }
}

}  // namespace
}  // namespace zolvat
