/*
 * Checks the reply a person or script gets when a signal reaches the controller, and what it does
 * to the active mission. The first test performs the intent directly, the second reads only its
 * list of missing parameters. The last goes the whole way: a bus client on a second thread, the
 * service and handler on the test's loop, scripted answers for missing parameters and recorded
 * notifications. A sentinel has to be armed before a signal can match, and an exact match ends its
 * mission, so near misses are sent first.
 */
#include "app/intents/SendSentinelSignalIntent.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/intents/IntentRequestHandler.hpp"
#include "platform/linux/ApplicationBusClient.hpp"
#include "platform/linux/ApplicationBusService.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/PrivateMessageBus.hpp"

namespace zolvat {
namespace {

class SendSentinelSignalIntentTests : public testing::StartedControllerFixture {
protected:
    // A sentinel waiting for the Shortcuts signal "render" with the value "done".
    void arm() {
        // The outer optional tells "not called back yet" from "called back"; a null exception_ptr
        // inside it means arming succeeded.
        std::optional<std::exception_ptr> result;
        c().armSentinel("Render finished", {testing::signalClause(UUID::random(), "done")},
                        SentinelAction::finishMission, false, Hours(1), [&](std::exception_ptr error) { result = error; });
        // The callback writes to a local by reference, so the loop is turned here, while that
        // local still exists.
        loop.runUntilIdle();
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(*result, nullptr);
    }
    std::string send(std::string identifier, std::string value) {
        return SendSentinelSignalIntent{std::move(identifier), std::move(value)}.perform(c()).dialog;
    }
};

TEST_F(SendSentinelSignalIntentTests, EachVerdictOfTheControllerHasItsSentence) {
    // Sent before arm(), so even the right identifier and value find nothing waiting.
    EXPECT_EQ(send("render", "done"), "No armed Mission Sentinel is waiting for a signal.");
    arm();
    EXPECT_EQ(send("backup", "done"), "The active mission does not expect this signal identifier.");
    // The identifier matches here; the line break inside the value is enough for rejection.
    EXPECT_EQ(send("render", "do\nne"), "The signal was rejected safely.");
    // One byte past the 96 allowed. This identifier also differs from "render", yet the reply is
    // the rejection and not the "does not expect" sentence, so the length check takes precedence
    // over the match.
    EXPECT_EQ(send(std::string(97, 'r'), "done"), "The signal was rejected safely.");
    // A wrong value under the right identifier leaves the mission running, which is what lets the
    // next send complete it.
    EXPECT_EQ(send("render", "almost"), "Signal received. The expected completion value has not been reached.");
    EXPECT_TRUE(c().activeMission());
    EXPECT_EQ(send("render", "done"), "The exact signal completed the mission.");
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(c().missionRuntime().value().receipts().back().outcome, MissionOutcome::completed);
}

TEST_F(SendSentinelSignalIntentTests, BothParametersAreAskedFor) {
    EXPECT_EQ(SendSentinelSignalIntent{}.missingParameters(),
              (std::vector<std::string>{"Signal Identifier", "Signal Value"}));
    const SendSentinelSignalIntent withoutValue{"render", std::nullopt};
    EXPECT_EQ(withoutValue.missingParameters(), std::vector<std::string>{"Signal Value"});
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument
    // in two.
    EXPECT_TRUE((SendSentinelSignalIntent{"render", "done"}.missingParameters().empty()));
}

// Another program of the user sends the signal over the session bus while this process's loop
// runs the controller.
TEST_F(SendSentinelSignalIntentTests, ASignalSentOverTheSessionBusCompletesTheArmedSentinel) {
    testing::PrivateMessageBus bus;
    platform::ApplicationBusService service(loop, bus.address());
    ASSERT_EQ(service.claimName(), platform::ApplicationBusService::Claim::owned) << service.failure();
    testing::FakeUserNotificationCenter notifications;
    // Answers each question from the list, in turn; nothing when the list runs out (cancelled).
    struct ScriptedAnswers final : IntentParameterAsking {
        std::vector<std::string> values;
        std::vector<IntentParameterRequest> asked;
        void ask(const IntentParameterRequest& request, std::function<void(std::optional<std::string>)> answer) override {
            asked.push_back(request);
            // The request is already recorded, so the size is this question's number counted from
            // one. With two values, the second question gives 2 > 2, false, and takes values[1];
            // with none, the first gives 1 > 0 and is cancelled. Clearing `asked` therefore
            // restarts the answers from the first value.
            if (asked.size() > values.size()) return answer(std::nullopt);
            answer(values[asked.size() - 1]);
        }
    } asking;
    IntentRequestHandler handler(c(), {}, notifications, asking);
    service.setHandler(&handler);
    arm();

    enum class From { script, launcher };
    auto run = [&](const std::string& name, const platform::IntentArguments& arguments, From from = From::script) {
        // The client runs on its own thread because its call blocks until this thread's loop has
        // served it; made here, it would wait for itself. Capturing by reference holds because the
        // future is finished before run() returns.
        auto sent = std::async(std::launch::async, [&] {
            platform::ApplicationBusClient client(bus.address());
            return from == From::launcher ? client.runIntentFromLauncher(name, arguments) : client.runIntent(name, arguments);
        });
        // The call waits for this loop, which the test turns until the answer is back.
        while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) loop.runUntilIdle();
        // Hands over the client's result, or rethrows here an exception thrown on its thread.
        return sent.get();
    };
    auto profile = run("Get Energy Profile", {});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->valueJSON, R"({"id":"balanced","name":"Balanced","summary":"15% battery floor · recommended"})");

    // From a launcher, each missing parameter is asked for with the intent's own request, and the
    // answer is shown; a script's run is never asked and shows nothing.
    auto cancelled = run("Send Mission Signal", {}, From::launcher);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->dialog, IntentRequestHandler::kCancelledText);
    // Two parameters were missing, but cancelling the first question ends the run before the
    // second is asked.
    ASSERT_EQ(asking.asked.size(), 1u);
    EXPECT_EQ(asking.asked[0], (IntentParameterRequest{"Send Mission Signal", "signalIdentifier", "Signal Identifier",
                                                       "Please provide a value for Signal Identifier.",
                                                       "Text, at most 96 bytes, on one line", {}}));
    EXPECT_TRUE(notifications.delivered.empty());
    asking.asked.clear();
    // "almost" is deliberately not the expected value: the sentinel has to stay armed for the
    // script's run below.
    asking.values = {"render", "almost"};
    auto received = run("Send Mission Signal", {}, From::launcher);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->dialog, "Signal received. The expected completion value has not been reached.");
    ASSERT_EQ(asking.asked.size(), 2u);
    EXPECT_EQ(asking.asked[1].request, "Please provide a value for Signal Value.");
    ASSERT_EQ(notifications.delivered.size(), 1u);
    EXPECT_EQ(notifications.delivered[0].title, "Send Mission Signal");
    EXPECT_EQ(notifications.delivered[0].body, received->dialog);
    EXPECT_TRUE(c().activeMission());

    asking.asked.clear();
    auto completed = run("Send Mission Signal", {{"signalIdentifier", "render"}, {"signalValue", "done"}});
    EXPECT_TRUE(asking.asked.empty());
    // Still the one notification from the launcher's run, since the list is not cleared in
    // between.
    EXPECT_EQ(notifications.delivered.size(), 1u);
    ASSERT_TRUE(completed);
    EXPECT_FALSE(completed->refused);
    EXPECT_EQ(completed->dialog, "The exact signal completed the mission.");
    EXPECT_FALSE(c().activeMission());
    EXPECT_EQ(c().missionRuntime().value().receipts().back().outcome, MissionOutcome::completed);
}

}  // namespace
}  // namespace zolvat
