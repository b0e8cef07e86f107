// The local model's figures with the tiny model the tests make: how long the model takes to load,
// the first answer (load included), later answers, and the main loop's longest stall while a
// generation runs. Run by hand; not a test.
//
//   local_model_benchmark [answers]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/sentinel/FoundationModelsSentinelPlanner.hpp"
#include "base/MainLoop.hpp"
#include "platform/linux/LocalLanguageModelService.hpp"
#include "platform/linux/LocalModelProcess.hpp"
#include "tests/integration/TinyModelFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace zolvat;
using SteadyClock = std::chrono::steady_clock;

double milliseconds(SteadyClock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int answers = argc > 1 ? std::max(1, std::stoi(argv[1])) : 5;
    testing::TemporaryDirectory folder("zolvat-model-benchmark");
    std::filesystem::create_directories(folder / "Models");
    testing::writeTinyModel(folder / "Models/tiny.gguf");

    // Loading alone: the child started and its loading report read.
    std::vector<double> loads;
    for (int i = 0; i < 3; ++i) {
        const auto started = SteadyClock::now();
        platform::LocalModelProcess process({ZOLVAT_BUNDLED_MODEL_TOOL, folder / "Models/tiny.gguf",
                                             std::uint64_t{8} << 30, std::chrono::seconds(60)});
        loads.push_back(milliseconds(SteadyClock::now() - started));
        if (i == 0) std::printf("engine: %s\n", process.engineDescription().c_str());
    }

    MainLoop loop;
    platform::LocalLanguageModelService service(
        loop, {.program = ZOLVAT_BUNDLED_MODEL_TOOL, .modelsFolder = folder / "Models", .answerTimeLimit = std::chrono::seconds(90)});

    // The loop's heartbeat every millisecond; a stall is how much later than due a beat comes.
    // The same beat over an idle second first: what the machine's scheduling alone costs.
    double longestStall = 0;
    auto lastBeat = SteadyClock::now();
    Timer heartbeat = loop.scheduleTimer(Seconds(0.001), TimerRepeat::repeating, [&] {
        const auto now = SteadyClock::now();
        longestStall = std::max(longestStall, milliseconds(now - lastBeat) - 1.0);
        lastBeat = now;
    });
    const auto runFor = [&](const std::function<bool()>& done) {
        Timer poll = loop.scheduleTimer(Seconds(0.001), TimerRepeat::repeating, [&] {
            if (done()) loop.stop();
        });
        lastBeat = SteadyClock::now();
        loop.run();
    };
    const auto idleUntil = SteadyClock::now() + std::chrono::seconds(1);
    runFor([&] { return SteadyClock::now() >= idleUntil; });
    const double idleStall = longestStall;

    std::vector<double> times;
    std::vector<double> stalls;  // each answer's longest
    double longestCall = 0;  // the main thread's own part of a request: the call that starts it
    longestStall = 0;
    int failures = 0;
    for (int i = 0; i <= answers; ++i) {
        const auto started = SteadyClock::now();
        bool done = false;
        FoundationModelsSentinelPlanner().interpret(
            service, "Keep awake until the render finishes, then notify me.",
            [&](SentinelPlanningIntent) { done = true; },
            [&](std::exception_ptr) {
                ++failures;
                done = true;
            });
        longestCall = std::max(longestCall, milliseconds(SteadyClock::now() - started));
        const double before = longestStall;
        longestStall = 0;
        runFor([&] { return done; });
        times.push_back(milliseconds(SteadyClock::now() - started));
        stalls.push_back(longestStall);
        longestStall = std::max(before, longestStall);
    }
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    std::sort(loads.begin(), loads.end());
    std::printf("model load (child started, model loaded): median %.0f ms of %zu\n", loads[loads.size() / 2],
                loads.size());
    std::printf("first answer (load included): %.0f ms\n", times.front());
    std::printf("later answers: median %.0f ms, fastest %.0f ms, slowest %.0f ms of %zu\n", later[later.size() / 2],
                later.front(), later.back(), later.size());
    std::printf("main loop's longest stall while generating: %.3f ms (goal: under 2 ms); idle, the same beat: %.3f ms\n",
                longestStall, idleStall);
    std::printf("longest stall of each answer:");
    for (double stall : stalls) std::printf(" %.1f", stall);
    std::printf(" ms\n");
    std::printf("longest call that starts a request, on the main thread: %.3f ms\n", longestCall);
    std::printf("failed answers: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
