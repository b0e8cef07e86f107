// Zolvat's own shutdown confirmation where the session has no dialog: shown with its countdown,
// drawn offscreen (saved under screens/), and logind asked to power off only when confirmed or
// when the countdown ends.

#include "app/desktop/ShutdownConfirmationWindow.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>

#include "base/Clock.hpp"
#include "platform/linux/LogindSystemPowerControl.hpp"
#include "platform/linux/MessageBus.hpp"
#include "tests/app/desktop/DesktopTestApplication.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/WaitUntil.hpp"
#include "ui/qt/NodeWindow.hpp"

namespace zolvat {
namespace {

constexpr const char* kNoCalls = "(@a(tav) [],)\n";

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
    ASSERT_TRUE(power.requestShutdownConfirmation(5));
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

TEST_F(ShutdownConfirmationWindowTests, ConfirmingOrLettingTheCountdownEndAsksLogindToPowerOff) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    for (const Case& c : {Case{"Shut Down pressed", [&] { press("shutdownConfirmation.shutDown"); }},
                          Case{"countdown ended", [&] { loop.advance(60); }}}) {
        SCOPED_TRACE(c.name);
        logind.mock("ClearCalls");
        ASSERT_TRUE(power.requestShutdownConfirmation(5));
        EXPECT_EQ(powerOffCalls(), kNoCalls);
        c.act();
        EXPECT_EQ(confirmation.window(), nullptr);
        // Interactive: polkit may ask the person to authorize it.
        EXPECT_TRUE(testing::waitUntil([&] { return powerOffCalls().find("[<true>]") != std::string::npos; }));
    }
}

}  // namespace
}  // namespace zolvat
