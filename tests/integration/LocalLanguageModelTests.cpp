// The local model end to end below the application: the real zolvat-model, the real engine and a
// tiny model file made here.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <set>

#include "app/ZolvatApplicationServices.hpp"
#include "app/ZolvatController.hpp"
#include "app/sentinel/FoundationModelsSentinelPlanner.hpp"
#include "app/sentinel/MissionSentinelDraftCard.hpp"
#include "app/support/SupportIntelligenceAdvisor.hpp"
#include "base/MainLoop.hpp"
#include "platform/LocalModelProtocol.hpp"
#include "platform/linux/LocalLanguageModelService.hpp"
#include "platform/linux/LocalModelProcess.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "platform/sim/SimulatedAudioHardware.hpp"
#include "platform/sim/SimulatedDDCCIBus.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "platform/sim/SimulatedPeripherals.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "ui/Query.hpp"
#include "tests/integration/TinyModelFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::LanguageModelError;
using platform::LanguageModelUnavailableReason;

// Turns a stored exception into text for an assertion message. Rethrowing is the only way to reach
// the object behind the pointer; an exception not derived from std::exception passes through to
// the caller.
std::string described(std::exception_ptr failure) {
    if (!failure) return "no failure";
    try {
        // The null case has to return before this, since rethrowing a null exception_ptr is
        // undefined.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// One seed for every answer, so that each run of a test decides alike.
constexpr std::uint32_t kSamplingSeed = 20260101;

// True only for a process that is there and not a zombie. A missing /proc entry leaves the stream
// failed, and so does one that disappears between the open and the read.
bool processExists(pid_t pid) {
    // A reaped child is gone; an unreaped one would still show as a zombie.
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(status, fields);
    // The state letter follows the command name in parentheses: "4711 (sleep) S 1 ..." counts as
    // existing, "4711 (sleep) Z 1 ..." does not.
    return status && fields.find(") Z ") == std::string::npos;
}

// Runs the main loop until `done` holds or `limit` passes.
bool runLoopUntil(MainLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool held = false;
    // The condition is tested on the loop itself every 10 milliseconds, so the callbacks it waits
    // for can run between two polls and need no lock. A callback that blocks the loop also delays
    // the time-out.
    Timer poll = loop.scheduleTimer(Seconds(0.01), TimerRepeat::repeating, [&] {
        held = done();
        if (held || std::chrono::steady_clock::now() > deadline) loop.stop();
    });
    loop.run();
    // The condition is tested before the deadline on each tick, so one that becomes true by the
    // last tick still counts as held. False means the limit passed first.
    return held;
}

// Gives each test its own Models folder, main loop and settings, while the tiny model file is made
// once for the suite and copied in on demand. A test first places its files and adjusts the
// settings, then calls service(), which builds the service, and then runs the loop, on which the
// answers arrive.
class LocalLanguageModelTests : public ::testing::Test {
protected:
    // GoogleTest calls this once for each suite. The end-to-end fixture below inherits the pair,
    // so its suite makes a file of its own instead of relying on one this suite has already
    // removed.
    static void SetUpTestSuite() {
        modelFolder = std::make_unique<testing::TemporaryDirectory>("zolvat-tiny-model");
        testing::writeTinyModel(*modelFolder / "tiny.gguf");
    }
    static void TearDownTestSuite() { modelFolder.reset(); }

    // Only the folder is made here. It stays empty until a test puts a file in it, because some
    // tests are about a folder with no usable model.
    void SetUp() override { fs::create_directories(models()); }

    fs::path models() const { return folder / "Models"; }
    // copy_file throws when the target exists, so a test that replaces a model must remove the old
    // file first.
    void placeTinyModel(const std::string& name = "tiny.gguf") { fs::copy_file(*modelFolder / "tiny.gguf", models() / name); }

    // Built at the first call, so changes to `settings` belong before it. After service_.reset()
    // the next call builds a new service over the same folder.
    platform::LocalLanguageModelService& service() {
        if (!service_) service_ = std::make_unique<platform::LocalLanguageModelService>(loop, settings);
        return *service_;
    }

    // The default of 120 seconds is longer than the 90-second answer limit in the settings, which
    // leaves the service 30 seconds to report its own time-out as a failure before the test gives
    // up waiting.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
        return runLoopUntil(loop, done, limit);
    }

    static inline std::unique_ptr<testing::TemporaryDirectory> modelFolder;
    // Declared before `settings`, whose modelsFolder is built from it and has to name the same
    // folder as models().
    testing::TemporaryDirectory folder{"zolvat-local-model"};
    MainLoop loop;
    platform::LocalLanguageModelSettings settings{.program = ZOLVAT_BUNDLED_MODEL_TOOL,
                                                  .modelsFolder = folder / "Models",
                                                  .answerTimeLimit = 90s,
                                                  .samplingSeed = kSamplingSeed};
    // Declared last, so it is destroyed first, while the loop it was given still exists.
    std::unique_ptr<platform::LocalLanguageModelService> service_;
};

TEST_F(LocalLanguageModelTests, plannerAndAdvisorGetSchemaValidAnswersFromTheRealEngineWithinTheBound) {
    placeTinyModel();
    ASSERT_TRUE(service().availability().isAvailable);

    // Taken before the request, so the time measured below includes starting the child and loading
    // the model.
    const auto started = std::chrono::steady_clock::now();
    std::optional<SentinelPlanningIntent> intent;
    std::exception_ptr failure;
    FoundationModelsSentinelPlanner().interpret(
        service(), "Keep awake until the render finishes, then notify me.",
        [&](SentinelPlanningIntent answer) { intent = answer; }, [&](std::exception_ptr error) { failure = error; });
    // Waiting for either outcome ends the wait as soon as a failure arrives, and the next line
    // then prints its reason.
    ASSERT_TRUE(runUntil([&] { return intent || failure; }));
    ASSERT_FALSE(failure) << described(failure);
    // The enumerations decoded, so the answer is one of the schema's; the guard keeps sleep and
    // shutdown away from a request that does not ask for them.
    EXPECT_TRUE(intent->requestedAction == SentinelAction::finishMission ||
                intent->requestedAction == SentinelAction::finishMissionAndNotify);
    // The wait above would allow 120 seconds; this holds the whole first answer, loading included,
    // to the configured 90.
    EXPECT_LT(std::chrono::steady_clock::now() - started, settings.answerTimeLimit);
    ASSERT_TRUE(service().childProcessIdentifier());
    // Kept as a plain number to compare after the second answer: a child restarted in between
    // would have another pid.
    const pid_t child = *service().childProcessIdentifier();

    std::optional<std::vector<std::string>> questions;
    SupportIntelligenceAdvisor().suggestQuestions(
        service(), "Sleep and wake", "The laptop slept with the lid closed.",
        [&](std::vector<std::string> answer) { questions = std::move(answer); },
        [&](std::exception_ptr error) { failure = error; });
    // `failure` can be used again because the assertion above has shown that it is still null.
    ASSERT_TRUE(runUntil([&] { return questions || failure; }));
    ASSERT_FALSE(failure) << described(failure);
    EXPECT_LE(questions->size(), 3u);
    for (const std::string& question : *questions) EXPECT_FALSE(question.empty());
    // One child served both: the model is loaded once.
    EXPECT_EQ(service().childProcessIdentifier(), child);
}

TEST_F(LocalLanguageModelTests, theChildRunsTheBundledEngineOnABackendChosenForThisProcessorAndHonoursTheSeed) {
    placeTinyModel();
    const fs::path program = ZOLVAT_BUNDLED_MODEL_TOOL;
    // Starts the child directly, without the service or a main loop. The shift is done in 64 bits
    // because 8 << 30, which is 8589934592, does not fit a 32-bit int.
    platform::LocalModelProcess child({program, models() / "tiny.gguf", std::uint64_t{8} << 30, 90s});
    const std::string& engine = child.engineDescription();
    const std::size_t backend = engine.find(", CPU backend ");
    ASSERT_NE(backend, std::string::npos) << engine;
    // Something must follow the marker. In "E, CPU backend z" the marker starts at 1 and is 14
    // long, so the size of 16 exceeds 15; without the "z" both would be 15 and the check would
    // fail.
    EXPECT_GT(engine.size(), backend + std::string_view(", CPU backend ").size()) << engine;
    std::cout << "engine: " << engine << std::endl;

    // The engine's libraries and its CPU backend come from beside the program, whatever folder the
    // test runs in.
    std::ifstream maps("/proc/" + std::to_string(child.processIdentifier()) + "/maps");
    // A library is mapped in several segments, each with a line of its own; the set keeps its path
    // once.
    std::set<fs::path> libraries;
    for (std::string line; std::getline(maps, line);) {
        // The address, permission, offset, device and inode columns hold no slash, so the first
        // one begins the mapped file's path. Anonymous mappings have none and are passed over.
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find("/lib", path) != std::string::npos &&
            (line.find("libllama") != std::string::npos || line.find("libggml") != std::string::npos)) {
            libraries.insert(fs::path(line.substr(path)));
        }
    }
    // With no library found, the loop below would check nothing and pass.
    ASSERT_FALSE(libraries.empty());
    bool cpuBackend = false;
    for (const fs::path& library : libraries) {
        EXPECT_EQ(library.parent_path(), program.parent_path()) << library;
        cpuBackend = cpuBackend || library.filename().string().starts_with("libggml-cpu-");
    }
    EXPECT_TRUE(cpuBackend);

    // The same seed gives the same answer, where temperature sampling would otherwise differ.
    const platform::GenerationSchema schema{"Note", "A note", {{"text", "Any text", {}, {}}}};
    const platform::LocalModelRequest request{"Write a note.", "Anything.", platform::generationJSONSchema(schema),
                                              false, 60s, 7};
    // Both exchanges go to the same process, so the repeat also shows that the first answer leaves
    // nothing in the child that changes the next one.
    const platform::LocalModelAnswer first = child.exchange(request);
    EXPECT_FALSE(first.failure) << first.description;
    EXPECT_EQ(child.exchange(request), first);
}

// Only availability() is called, with no request sent. One service goes through all the cases, so
// it has to look at the folder afresh each time to give the reason that fits the file now there.
TEST_F(LocalLanguageModelTests, aFileThatIsNoUsableModelMakesTheModelUnavailableWithItsReason) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"none", [](const fs::path&) {}, "No local model. Put a GGUF instruct model in"},
        {"garbage", [](const fs::path& models) { testing::writeTextFile(models / "garbage.gguf", "not a model at all"); },
         "The model “garbage.gguf” is not a GGUF model file."},
        {"folder", [](const fs::path& models) { fs::create_directory(models / "folder.gguf"); },
         "The model “folder.gguf” is not a regular file."},
        {"empty", [](const fs::path& models) { testing::writeTextFile(models / "empty.gguf", ""); },
         "The model “empty.gguf” is empty."},
    };
    for (const Case& unusable : cases) {
        SCOPED_TRACE(unusable.name);
        // Removes the previous case's file, so that the reason can only come from the one made
        // next.
        fs::remove_all(models());
        fs::create_directories(models());
        unusable.make(models());
        const platform::LanguageModelAvailability availability = service().availability();
        EXPECT_FALSE(availability.isAvailable);
        EXPECT_EQ(availability.reason, LanguageModelUnavailableReason::modelNotReady);
        EXPECT_NE(availability.explanation.find(unusable.reason), std::string::npos) << availability.explanation;
    }
}

// Files that start as a GGUF model does but do not load: each is reported with what is wrong with
// it, the planner refuses until the file is replaced, and a whole model in its place loads.
TEST_F(LocalLanguageModelTests, aModelThatFailsToLoadIsReportedWithItsOwnReasonUntilItIsReplaced) {
    // Builds the first 24 bytes of a GGUF file: the signature, a 4-byte version and two 8-byte
    // counts, each with its lowest byte first. Version 3 becomes 03 00 00 00.
    const auto header = [](std::uint32_t version, std::uint64_t tensors, std::uint64_t keyValuePairs) {
        std::string bytes = "GGUF";
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((version >> (8 * i)) & 0xff);
        for (std::uint64_t count : {tensors, keyValuePairs}) {
            for (int i = 0; i < 8; ++i) bytes += static_cast<char>((count >> (8 * i)) & 0xff);
        }
        return bytes;
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // The reasons are fragments of the engine's own messages. In the second case the four bytes
    // after the signature, " and", are read as the version number 1684955424. In the third the
    // count 1 << 60 comes back in decimal as 1152921504606846976.
    const std::vector<Case> cases{
        {"truncated",
         [](const fs::path& model) { fs::resize_file(model, fs::file_size(model) / 3); },
         "tensor"},
        {"garbage after the signature",
         [](const fs::path& model) { testing::writeTextFile(model, "GGUF and then nothing of a model at all"); },
         "this GGUF file is version"},
        {"a huge header",
         [&](const fs::path& model) { testing::writeTextFile(model, header(3, 1, std::uint64_t{1} << 60)); },
         "number of key value pairs is 1152921504606846976"},
    };
    std::set<std::string> explanations;
    for (const Case& unloadable : cases) {
        SCOPED_TRACE(unloadable.name);
        fs::remove_all(models());
        fs::create_directories(models());
        // A whole model is placed first because the truncated case cuts it to a third in place;
        // the other two overwrite it.
        placeTinyModel("model.gguf");
        unloadable.make(models() / "model.gguf");
        // A new service for each case, so that nothing remembered or loaded in the previous one
        // takes part.
        service_.reset();
        ASSERT_TRUE(service().availability().isAvailable);  // its signature is a GGUF file's

        std::exception_ptr failure;
        bool answered = false;
        FoundationModelsSentinelPlanner().interpret(
            service(), "Keep awake until the backup ends.", [&](SentinelPlanningIntent) { answered = true; },
            [&](std::exception_ptr error) { failure = error; });
        ASSERT_TRUE(runUntil([&] { return answered || failure; }));
        ASSERT_TRUE(failure);
        // A failed load must leave no child behind.
        EXPECT_FALSE(service().childProcessIdentifier());
        // The same call said available before the request. The signature alone passes that first
        // look, and only the attempt to load brings out the fault.
        platform::LanguageModelAvailability availability = service().availability();
        EXPECT_FALSE(availability.isAvailable);
        // A position of 0 means that the explanation begins with this text, while the engine's
        // reason may stand anywhere after it.
        EXPECT_EQ(availability.explanation.find("The model “model.gguf” could not be loaded: "), 0u)
            << availability.explanation;
        EXPECT_NE(availability.explanation.find(unloadable.reason), std::string::npos) << availability.explanation;
        explanations.insert(availability.explanation);
        // The planner now refuses before it opens a session.
        EXPECT_THROW(FoundationModelsSentinelPlanner().interpret(service(), "Keep awake."),
                     FoundationModelsSentinelPlannerError);

        // A whole file in its place loads.
        fs::remove(models() / "model.gguf");
        // The name is the same and so is the service, so the refusal has to be tied to the file's
        // contents and not to its name.
        placeTinyModel("model.gguf");
        EXPECT_TRUE(service().availability().isAvailable);
    }
    // A set drops duplicates, so three entries for three cases prove that no two faults were given
    // the same explanation.
    EXPECT_EQ(explanations.size(), cases.size());
}

// The child itself, spoken to line by line: every request line gets exactly one answer, so the
// answers stay paired with the requests, and a bound is said as it was set.
TEST_F(LocalLanguageModelTests, theChildAnswersEveryRequestLineOnceAndSaysItsBoundAsSet) {
    placeTinyModel();
    // The service is left out here: the test holds both ends of the child's pipes and passes the
    // model path and the number as its arguments.
    ProcessLauncher child = ProcessLauncher::launch(
        ZOLVAT_BUNDLED_MODEL_TOOL, {(models() / "tiny.gguf").string(), std::to_string(std::uint64_t{8} << 30)},
        ProcessLauncher::StandardOutput::pipe, ProcessLauncher::StandardError::discard, std::nullopt,
        ProcessLauncher::ProcessGroup::inherit, ProcessLauncher::StandardInput::pipe);
    platform::LocalModelRequest request{"Answer briefly.", "Keep awake until the copy ends.",
                                        platform::generationJSONSchema(FoundationModelsSentinelPlanner::schema()),
                                        true, 90s, kSamplingSeed};
    platform::LocalModelRequest hurried = request;
    hurried.timeLimit = 1ms;
    // A line far over the child's bound, then a request, then one it cannot finish in time.
    const std::string input = std::string(3 << 20, 'x') + "\n" + platform::encodeLocalModelRequest(request) +
                              platform::encodeLocalModelRequest(hurried);
    // One write to a pipe may take only part of more than 3 MB, so the rest is sent from where the
    // last write stopped.
    for (std::size_t written = 0; written < input.size();) {
        const ssize_t count = ::write(child.standardInputDescriptor(), input.data() + written, input.size() - written);
        // Checked before the count is added, since a -1 cast to size_t would corrupt `written`.
        ASSERT_GT(count, 0) << std::strerror(errno);
        written += static_cast<std::size_t>(count);
    }
    // The end of input tells the child to finish. Without it the read below, which runs to the end
    // of the child's output, would not return.
    child.closeStandardInput();

    std::vector<platform::LocalModelAnswer> answers;
    std::istringstream lines(child.readAllStandardOutput());
    for (std::string line; std::getline(lines, line);) answers.push_back(platform::decodeLocalModelAnswer(line));
    // Waited for only after the output has been read, as a child blocked on a full pipe could not
    // exit.
    EXPECT_EQ(child.waitUntilExit().status, 0);
    ASSERT_EQ(answers.size(), 4u);  // the loading report, then one answer a line
    EXPECT_FALSE(answers[0].failure) << answers[0].description;
    EXPECT_EQ(answers[1].failure, LanguageModelError::Case::generationFailed);
    // The line of x's is 3 << 20, or 3145728, bytes long against a bound of 1048576. It gets a
    // failure of its own and the request after it is still answered.
    EXPECT_EQ(answers[1].description, "Unreadable request: longer than 1048576 bytes");
    EXPECT_FALSE(answers[2].failure) << answers[2].description;
    EXPECT_TRUE(answers[2].content.isObject());
    EXPECT_EQ(answers[3].failure, LanguageModelError::Case::generationFailed);
    // The limit is named in its own unit; in whole seconds 1 millisecond would read as 0.
    EXPECT_EQ(answers[3].description, "The model did not answer within 1 millisecond");
}

TEST_F(LocalLanguageModelTests, aHungGenerationIsKilledAtTheBound) {
    // A stand-in that loads and then never answers.
    const fs::path program = folder / "hung-model";
    // The echoed line passes for a successful loading report. exec replaces the shell with sleep
    // under the same pid, so killing that pid ends the sleeper itself and leaves no orphan.
    testing::writeTextFile(program, "#!/bin/sh\necho '{\"content\":null}'\nexec sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
    placeTinyModel();
    settings.program = program;
    settings.answerTimeLimit = 1s;

    const auto started = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    std::optional<pid_t> child;
    FoundationModelsSentinelPlanner().interpret(
        service(), "Keep awake until the copy ends.", [](SentinelPlanningIntent) {},
        [&](std::exception_ptr error) { failure = error; });
    ASSERT_TRUE(runUntil([&] {
        // The pid is noted while the child runs, because the service no longer gives it once the
        // child has been killed.
        if (!child) child = service().childProcessIdentifier();
        return failure != nullptr;
    }));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the request was really left running for its 1 second and did not
    // fail early for some other reason; the upper one adds the process's grace and 3 seconds of
    // slack.
    EXPECT_GE(waited, settings.answerTimeLimit);
    EXPECT_LT(waited, settings.answerTimeLimit + platform::LocalModelProcess::answerGrace + 3s);
    try {
        std::rethrow_exception(failure);
    } catch (const LanguageModelError& error) {
        // An exception of another type is not caught here and fails the test.
        EXPECT_EQ(error.kind(), LanguageModelError::Case::generationFailed);
    }
    ASSERT_TRUE(child);
    EXPECT_FALSE(processExists(*child));
    EXPECT_FALSE(service().childProcessIdentifier());
}

TEST_F(LocalLanguageModelTests, theChildEndsWhenIdle) {
    placeTinyModel();
    settings.idleLimit = 1s;
    std::optional<std::vector<std::string>> questions;
    std::exception_ptr failure;
    SupportIntelligenceAdvisor().suggestQuestions(
        service(), "Other", "It does not start.", [&](std::vector<std::string> answer) { questions = answer; },
        [&](std::exception_ptr error) { failure = error; });
    ASSERT_TRUE(runUntil([&] { return questions || failure; }));
    ASSERT_FALSE(failure) << described(failure);
    ASSERT_TRUE(service().childProcessIdentifier());
    const pid_t child = *service().childProcessIdentifier();
    EXPECT_TRUE(processExists(child));
    // Both must hold: the service has let go of the child, and the process itself has ended.
    // service() keeps returning the same object, so polling starts nothing new.
    EXPECT_TRUE(runUntil([&] { return !service().childProcessIdentifier() && !processExists(child); }, 10s));
}

// A person's whole road: a request typed in the Missions card is interpreted by the real engine,
// a real child process of this test is picked as the exact target, the plan is authorised and
// armed through the controller, and the process's exit ends the mission with its receipt.
class SentinelLocalModelEndToEndTests : public LocalLanguageModelTests {
protected:
    void SetUp() override {
        // The base creates the Models folder that the steered model is written to. The plain tiny
        // model is not placed, so the steered one is the only candidate.
        LocalLanguageModelTests::SetUp();
        // A tiny model steered to "process": it names a process family, fills its strings with
        // the word and then ends, whatever the request says.
        testing::writeTinyModel(models() / "steered.gguf", {"process", "\u2581process", "</s>"});
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, home.path()});
        controller->start();
        // Built last because it is given the started controller and the service, whose first call
        // here comes after the model file is in place.
        card = std::make_unique<MissionSentinelDraftCard>(
            MissionSentinelDraftCardEnvironment{*controller, loop, service(), workspace});
    }
    void TearDown() override {
        // The card refers to the controller, so it goes first. The controller may be null, as
        // GoogleTest runs TearDown even when SetUp failed.
        card.reset();
        if (controller) controller->applicationTerminated();
    }

    // Draws the card anew on each call, so a test sees the state left by its last action. The node
    // belongs to `tree`, so the reference holds only until the next call.
    const ui::Node& find(std::string_view identifier) {
        tree = card->body();
        return ui::node(tree, identifier);
    }

    testing::TemporaryDirectory home{"zolvat-sentinel-home"};
    UserDefaults defaults{folder / "defaults.json"};
    // Declared before the simulated devices and the services, which take references to it or to
    // parts of it and so must be destroyed before it.
    platform::SimulatedMac mac;
    platform::SimulatedDisplayParameters displayParameters{mac};
    platform::SimulatedDDCCIBus ddcBus{mac};
    platform::SimulatedAudioHardware audio{mac};
    platform::SimulatedPeripherals peripherals{[] { return std::vector<platform::OnlineDisplay>{}; }};
    // The real running processes of this user, their exits watched through pidfds.
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {"/proc", {}, ::getuid()}};
    platform::LinuxCodeIdentityService codeIdentity{testing::buildCodeSigningKey()};
    ZolvatApplicationServices services{loop,
                                       SystemClock::shared(),
                                       codeIdentity,
                                       {mac.powerSourceService(), mac.processInfoService(), workspace,
                                        mac.screenService(), mac.inputEventSource(), mac.userNotificationCenter(),
                                        mac.registryService(), displayParameters, ddcBus, audio, peripherals, peripherals,
                                        mac.systemPowerControl()},
                                       folder / "Zolvat.app",
                                       home.path()};
    std::unique_ptr<ZolvatController> controller;
    std::unique_ptr<MissionSentinelDraftCard> card;
    ui::Node tree;
};

TEST_F(SentinelLocalModelEndToEndTests, aTypedRequestIsInterpretedArmedOnARealProcessAndEndsWithItsExit) {
    // Started before the process list is refreshed, so that the picker can offer it.
    ProcessLauncher work = ProcessLauncher::launch("/bin/sleep", {"600"});
    ASSERT_EQ(find("missions.sentinel.model-availability").text, "On-device model ready");

    ui::enterText(find("missions.sentinel.request"), "Keep awake until the sleep process exits, then notify me.");
    ui::press(find("missions.sentinel.interpret"));
    // Pressing only starts the interpretation. The answer needs the loop, which has not run yet,
    // so the card must still be busy here.
    ASSERT_TRUE(card->model().isInterpreting());
    ASSERT_TRUE(runUntil([&] { return !card->model().isInterpreting(); }));
    ASSERT_FALSE(card->model().errorMessage()) << *card->model().errorMessage();
    ASSERT_TRUE(card->model().intent());
    ASSERT_EQ(card->model().intent()->conditionFamily, SentinelConditionFamily::processExit);
    // The guard let only what the request asks for through.
    EXPECT_TRUE(card->model().intent()->requestedAction == SentinelAction::finishMission ||
                card->model().intent()->requestedAction == SentinelAction::finishMissionAndNotify);

    // The exact target: this test's own child, by its pid.
    ui::press(find("missions.sentinel.refresh-processes"));
    ui::choose(find("missions.sentinel.process-picker"), std::to_string(work.processIdentifier()));
    ASSERT_EQ(card->model().selectedProcessID(), work.processIdentifier());
    // Set explicitly because the engine may have given either of the two finishing actions, and
    // the receipt is checked for this one.
    ui::choose(find("missions.sentinel.completion-action"), "finishMission");
    ui::press(find("missions.sentinel.prepare-process"));
    ASSERT_TRUE(card->model().preparedDraft()) << card->model().errorMessage().value_or("");
    // The review has to be confirmed before arming, and only a prepared draft can be reviewed.
    ui::toggle(find("missions.sentinel.authorization-reviewed"), true);
    ui::press(find("missions.sentinel.arm"));
    // An error ends the wait too, so a refusal to arm is printed at once instead of after the time
    // limit.
    ASSERT_TRUE(runUntil([&] { return controller->activeMission().has_value() || card->model().errorMessage(); }));
    ASSERT_TRUE(controller->activeMission()) << card->model().errorMessage().value_or("");
    ASSERT_TRUE(controller->sentinelSession().value());
    EXPECT_FALSE(controller->sentinelSession().value()->isTerminal());

    // The kernel makes a pidfd readable when its process ends, but the controller learns of it
    // only while the loop runs, hence the wait that follows.
    work.terminateAndReap();
    ASSERT_TRUE(runUntil([&] { return !controller->activeMission().has_value(); }, 60s));
    // The session outlasts its mission: activeMission() is already empty here, and the receipt is
    // read from the session that remains.
    const std::optional<SentinelMonitoringSession>& session = controller->sentinelSession().value();
    ASSERT_TRUE(session && session->receipt());
    EXPECT_EQ(session->receipt()->outcome, SentinelReceiptOutcome::verified);
    EXPECT_EQ(session->receipt()->requestedAction, SentinelAction::finishMission);
    ASSERT_EQ(session->receipt()->finalEvidence.size(), 1u);
}

}  // namespace
}  // namespace zolvat
