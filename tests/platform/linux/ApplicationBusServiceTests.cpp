// The application's name on a private session bus while one Zolvat quits and another starts.

#include "platform/linux/ApplicationBusService.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/MainLoop.hpp"
#include "platform/ApplicationRequestHandler.hpp"
#include "platform/linux/ApplicationBusClient.hpp"
#include "tests/support/PrivateMessageBus.hpp"

namespace zolvat {
namespace {

using Claim = platform::ApplicationBusService::Claim;

// Takes every intent and never answers it, as an application that ends in the middle of one.
struct UnansweringHandler final : platform::ApplicationRequestHandler {
    std::vector<platform::IntentDescription> intents() const override { return {}; }
    void runIntent(const std::string&, const platform::IntentArguments&,
                   std::function<void(platform::IntentAnswer)> answer) override {
        kept.push_back(std::move(answer));
    }
    void runIntentFromLauncher(const std::string& name, const platform::IntentArguments& arguments,
                               std::function<void(platform::IntentAnswer)> answer) override {
        runIntent(name, arguments, std::move(answer));
    }
    void activate() override {}
    void activateAction(const std::string&) override {}
    std::vector<std::function<void(platform::IntentAnswer)>> kept;
};

// A call still waiting when the running Zolvat ends is told it is quitting, the name comes free at
// once, and a start that waits for it then owns it.
TEST(ApplicationBusServiceTests, AnEndedZolvatAnswersItsWaitingCallsAsQuittingAndGivesTheNameToTheNextStart) {
    testing::PrivateMessageBus bus;
    MainLoop loop;
    platform::ApplicationBusService quitting(loop, bus.address());
    ASSERT_EQ(quitting.claimName(), Claim::owned) << quitting.failure();
    UnansweringHandler handler;
    quitting.setHandler(&handler);

    auto call = std::async(std::launch::async, [&] {
        platform::ApplicationBusClient client(bus.address());
        const bool answered = client.runIntent("Get Mission Status", {}).has_value();
        return std::pair(answered, client.failure());
    });
    while (handler.kept.empty()) loop.runUntilIdle();

    MainLoop nextLoop;
    platform::ApplicationBusService next(nextLoop, bus.address());
    EXPECT_EQ(next.claimName(), Claim::ownedElsewhere);
    auto claimed = std::async(std::launch::async, [&] { return next.claimNameOnceFree(std::chrono::seconds(60)); });

    quitting.setHandler(nullptr);
    quitting.leave();
    const auto [answered, failure] = call.get();
    EXPECT_FALSE(answered);
    EXPECT_EQ(failure, platform::ApplicationBusClient::Failure::quitting);
    EXPECT_EQ(claimed.get(), Claim::owned);
    // Leaving twice, and the destructor after it, change nothing.
    quitting.leave();
}

}  // namespace
}  // namespace zolvat
