// desktop_benchmark: what the desktop front end costs beside the headless program, in one process
// on the simulated Mac, with the main loop on real time and the toolkit drawing offscreen with every
// window open (the menu-bar window, the cockpit, settings and support). Run by hand, on a build
// without sanitizers; not a test.
//   desktop_benchmark calls [count]             an answered MCP read on the main thread, headless and
//                                               with the front end, each call followed by what it draws
//                                               (scripts/bench-mcp.sh desktop measures the whole road)
//   desktop_benchmark idle [seconds]            CPU time at rest, headless and with the front end
//   desktop_benchmark wake [count]              widgets repainted by wakes that change nothing
//   desktop_benchmark soak rest|calls [minutes] anonymous memory every 30 s, at rest or under an
//                                               agent's calls (20 reads every half second)
//   desktop_benchmark missions [cycles] [receipts] [section]
//                                               missions started and ended with that many receipts
//                                               stored (512, the bound, unless told) and the cockpit
//                                               showing its Missions section (or the one named)

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ZolvatApp.hpp"
#include "app/ZolvatController.hpp"
#include "app/desktop/DesktopFrontEnd.hpp"
#include "app/history/SessionHistory.hpp"
#include "base/MainLoop.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "base/UserDefaults.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/FakeDesktopServices.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/qt/NodeWindow.hpp"

using namespace zolvat;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

// Chooses how Application starts the program, so the same measurement can be taken with and
// without windows.
enum class FrontEnd { headless, desktop };

// Finished missions of a few minutes each, as the archive keeps them.
MissionRuntime runtimeWithReceipts(std::size_t count) {
    MissionRuntime runtime;
    // A fixed start keeps the stored data the same from run to run. Each mission ends 300 s after
    // it starts and the next begins 3600 s later, so mission i starts 3900 * i seconds after this
    // date.
    Date now = Date::fromTimeIntervalSince1970(1'750'000'000);
    for (std::size_t i = 0; i < count; ++i) {
        runtime.startMission("Nightly backup " + std::to_string(i), MissionOrigin::automation, now, Seconds(600),
                             MissionLeaseMode::fixed);
        // The assignment inside the argument moves the clock to the end of the mission, halfway
        // through its 600 s lease, so the mission is completed before the lease runs out.
        runtime.completeMission(now = now + 300);
        now = now + 3600;
    }
    return runtime;
}

// The application as the program builds it, on the simulated Mac and the tests' service doubles.
struct Application {
    // Builds the program in dependency order: stored receipts, controller, app, then the front end
    // if wanted. The archive has to be on disk before the controller is constructed on the same
    // folder, or the run would not begin with the receipts asked for.
    explicit Application(FrontEnd kind, std::size_t storedReceipts = 0) {
        if (storedReceipts > 0) {
            std::filesystem::create_directory(folder.path() / "Zolvat");
            std::filesystem::permissions(folder.path() / "Zolvat", std::filesystem::perms::owner_all);
            MissionArchiveStore(folder.path() / "Zolvat" / "mission-runtime.json").save(runtimeWithReceipts(storedReceipts));
        }
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path()});
        defaults.set(ZolvatApp::kOnboardingCompletedKey, JSONValue(true));
        app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, *controller, defaults, desktop, loginItems, languageModel,
                                                                mac.workspace(), sessions, "help@example.org", false, &pasteboard});
        // The headless branch launches the app itself; the other hands the start to the front end
        // and then opens the windows. Both finish their pending work before the constructor goes
        // on, so startup is not counted in later measurements.
        if (kind == FrontEnd::headless) {
            app->launch();
            loop.runUntilIdle();
        } else {
            frontEnd = std::make_unique<desktop::DesktopFrontEnd>(
                *app, loop, desktop::DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, true});
            frontEnd->start();
            frontEnd->showMenuBarWindow();
            for (const char* window : {ZolvatApp::kSettingsWindow, ZolvatApp::kSupportWindow}) app->openWindow(window);
            frontEnd->settle();
        }
        // Set for both kinds before any read is made, and settled so that whatever follows from
        // the change is done before timing begins.
        controller->appState().mcpReadAccessEnabled.set(true);
        settle();
    }
    ~Application() {
        // The front end refers to the app, so it goes first. Events still queued after that are
        // handled while the controller, the loop and the services are alive, since members are
        // destroyed only after this body.
        frontEnd.reset();
        app.reset();
        QCoreApplication::processEvents();
    }

    // Runs what is due: the loop's tasks, and with the front end what they made it draw.
    void settle() {
        loop.runUntilIdle();
        if (frontEnd) QCoreApplication::processEvents();
    }
    // Calls the tool provider directly, without a client or a connection. The result is true only
    // if the variant holds an answered read; any other result counts as refused.
    bool readStatus() {
        const ZolvatMCPBridgeResult result = services.mcp->toolProvider(
            {ZolvatMCPBridgeAdmittedOperation::Read{validateToolCall(ZolvatMCPTool::status, {})}});
        return std::holds_alternative<ZolvatMCPBridgeResult::ReadResult>(result.value);
    }

    // Declaration order matters from here on. The folder comes first because the settings and
    // session stores take their paths from it, the log precedes the services built on it, and
    // destruction in reverse order removes the users before what they use.
    testing::TemporaryDirectory folder;
    MainLoop loop;
    UserDefaults defaults{folder.path() / "defaults.json"};
    platform::SimulatedMac mac;
    testing::CallLog log;
    testing::FakeControllerServices services{log};
    std::unique_ptr<ZolvatController> controller;
    testing::FakeDesktop desktop;
    testing::NoLoginItems loginItems;
    platform::NoLanguageModelService languageModel;
    platform::InProcessPasteboard pasteboard;
    SessionHistoryStore sessions{folder.path() / "default.store"};
    std::unique_ptr<ZolvatApp> app;
    std::unique_ptr<desktop::DesktopFrontEnd> frontEnd;
};

// Sums user and system time over all threads of the process, so work done off the main thread
// counts too. Microseconds are divided by 1e6: 1 s and 250000 us give 1.25.
double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double anonymousMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 8 characters long. stod skips the blanks after it and stops at the unit,
        // and the kernel reports kB, so "20480 kB" gives 20. If there is no such line the function
        // returns 0.
        if (line.starts_with("RssAnon:")) return std::stod(line.substr(8)) / 1024;
    }
    return 0;
}

// Runs the toolkit's loop (and through it the main loop) for `seconds`, calling `tick` every `period`.
void runFor(double seconds, int periodMilliseconds = 0, const std::function<void()>& tick = {}) {
    QTimer ticker;
    // An empty function leaves the ticker unstarted, so a plain wait adds no wakeups of its own
    // beyond the one that ends it.
    if (tick) {
        QObject::connect(&ticker, &QTimer::timeout, tick);
        ticker.start(periodMilliseconds);
    }
    // Scheduled before exec, which blocks until this fires. The time is cut to whole milliseconds,
    // so 0.02 s becomes 20 ms. The ticker is local and stops when the function returns.
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Times each read together with the settling after it, so the drawing a call causes is charged to
// that call. A refused read is reported on stderr, but its time still enters the median.
Milliseconds medianCallTime(FrontEnd kind, int count) {
    Application application(kind);
    std::vector<Milliseconds> times;
    for (int call = 0; call < count; ++call) {
        const auto start = std::chrono::steady_clock::now();
        if (!application.readStatus()) std::fprintf(stderr, "desktop_benchmark: a read was refused\n");
        application.settle();
        times.push_back(std::chrono::steady_clock::now() - start);
    }
    // A partial sort is enough to put the right element at the middle: with 500 calls, index 250
    // holds the value it would have in a full sort.
    std::nth_element(times.begin(), times.begin() + count / 2, times.end());
    return times[static_cast<std::size_t>(count / 2)];
}

int calls(int count) {
    // The headless application is destroyed before the other is built, so the two never run side
    // by side and the difference is what the front end adds.
    const Milliseconds headless = medianCallTime(FrontEnd::headless, count);
    const Milliseconds desktop = medianCallTime(FrontEnd::desktop, count);
    // The whole road of a call (client, zolvat-mcp, the bridge's checks) is scripts/bench-mcp.sh's to
    // measure; this is what the front end adds to it on the main thread.
    std::printf("answered zolvat_status on the main thread, median of %d: headless %.1f us, front end %.1f us: "
                "the front end adds %.1f us a call\n",
                count, headless.count() * 1000, desktop.count() * 1000, (desktop.count() - headless.count()) * 1000);
    return 0;
}

// CPU time used divided by time waited, as a percentage: 0.06 s of CPU over 60 s is 0.1 %. The
// first reading comes after construction, so startup is left out.
double idlePercent(FrontEnd kind, double seconds) {
    Application application(kind);
    if (kind == FrontEnd::headless) {
        // The loop runs on its own, as the headless program's does.
        const double before = processCPUSeconds();
        // The timer is held in a variable for the length of the run, and its callback stops the
        // loop so that run returns.
        Timer end = application.loop.scheduleTimer(Seconds(seconds), TimerRepeat::once, [&] { application.loop.stop(); });
        application.loop.run();
        return (processCPUSeconds() - before) / seconds * 100;
    }
    const double before = processCPUSeconds();
    runFor(seconds);
    return (processCPUSeconds() - before) / seconds * 100;
}

int idle(double seconds) {
    const double headless = idlePercent(FrontEnd::headless, seconds);
    const double desktop = idlePercent(FrontEnd::desktop, seconds);
    std::printf("CPU at rest over %.0f s: headless %.3f %%, front end with every window open %.3f %% (goal <= 0.1 %%)\n",
                seconds, headless, desktop);
    return 0;
}

// Counts paint events by filtering the whole application, so it needs the QApplication to exist
// first and sees widgets in any window. Objects that are not widgets are passed over, and
// returning false lets every event go on to its receiver.
class PaintCounter : public QObject {
public:
    PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) ++paints;
        return false;
    }
};

int wake(int count) {
    Application application(FrontEnd::desktop);
    // Lets drawing left over from opening the windows finish before the counter exists; otherwise
    // those paints would be blamed on the wakes.
    runFor(1);
    PaintCounter counter;
    for (int round = 0; round < count; ++round) {
        // An empty task wakes the loop without changing any state. The 20 ms that follow give a
        // repaint it might cause time to happen and be counted before the next round.
        application.loop.post([] {});
        runFor(0.02);
    }
    std::printf("widgets repainted by %d wakes that change nothing: %d (goal 0)\n", count, counter.paints);
    return 0;
}

int soak(bool underCalls, double minutes) {
    Application application(FrontEnd::desktop);
    const auto start = std::chrono::steady_clock::now();
    // The baseline is the first sample at two minutes or later, so growth while the program warms
    // up is not counted. A shorter run sets no baseline and reports 0.
    std::optional<double> afterTwoMinutes;
    double largestDeparture = 0;
    std::printf("minute  anonymous MB\n");
    for (double elapsed = 0; elapsed < minutes * 60; elapsed += 30) {
        runFor(30, 500, [&] {
            // The ticker runs in both modes and returns early at rest, so the two differ by the
            // reads and not by the timer's wakeups.
            if (!underCalls) return;
            for (int call = 0; call < 20; ++call) application.readStatus();
        });
        const double minute = Milliseconds(std::chrono::steady_clock::now() - start).count() / 60000;
        const double megabytes = anonymousMegabytes();
        std::printf("%6.1f  %8.2f\n", minute, megabytes);
        // Shows each sample at once even when the output goes to a file or pipe, where it would
        // otherwise stay buffered.
        std::fflush(stdout);
        if (!afterTwoMinutes && minute >= 2) afterTwoMinutes = megabytes;
        // Departure counts in both directions: with a baseline of 50 MB, samples of 49.2 and 51.5
        // give 1.5.
        if (afterTwoMinutes) largestDeparture = std::max(largestDeparture, std::abs(megabytes - *afterTwoMinutes));
    }
    std::printf("%s: anonymous memory departs at most %.2f MB from its value after two minutes (goal <= 2 MB)\n",
                underCalls ? "under calls" : "at rest", largestDeparture);
    return 0;
}

// CPU time is kept in seconds and clock time in milliseconds; the cpu and wall functions in
// missions bring both to milliseconds for printing.
struct Cost {
    double cpuSeconds = 0;
    Milliseconds wall{0};
};

// What `step` and the drawing it causes cost the process.
Cost costOf(Application& application, const std::function<void()>& step) {
    const double cpu = processCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    step();
    // Settling belongs inside the measured span, because the step itself may merely queue the work
    // and the drawing it leads to.
    application.settle();
    return {processCPUSeconds() - cpu, std::chrono::steady_clock::now() - start};
}

// Opens the cockpit, selects a section in its sidebar, then repeats start and end of a mission,
// taking the cost of each apart. Returns 1 if the sidebar cannot be found by its object name.
int missions(int cycles, std::size_t receipts, const std::string& section) {
    Application application(FrontEnd::desktop, receipts);
    // The Application constructor opens the other windows but not this one.
    application.app->openWindow(ZolvatApp::kCockpitWindow);
    application.frontEnd->settle();
    ui::qt::NodeWindow* cockpit = application.frontEnd->window(ZolvatApp::kCockpitWindow);
    auto* sidebar = cockpit ? cockpit->findChild<QListWidget*>("cockpit.sidebar") : nullptr;
    if (!sidebar) {
        std::fprintf(stderr, "desktop_benchmark: the cockpit has no sidebar\n");
        return 1;
    }
    for (int row = 0; row < sidebar->count(); ++row) {
        // A row is matched by the identifier stored in its user data, not by its visible label. If
        // none matches, the cockpit stays on the section it already shows.
        if (sidebar->item(row)->data(Qt::UserRole).toString().toStdString() != section) continue;
        sidebar->setCurrentRow(row);
        // setCurrentRow changes the selection but does not emit itemClicked, which normally comes
        // from the mouse, so the signal is emitted by hand for whatever listens to clicks.
        emit sidebar->itemClicked(sidebar->item(row));
    }
    application.settle();
    std::printf("%zu receipts stored, the cockpit showing %s\n", application.controller->missionRuntime().value().receipts().size(),
                section.c_str());
    std::vector<Cost> starts, ends;
    std::size_t built = 0, updated = 0;
    const auto whole = std::chrono::steady_clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        starts.push_back(costOf(application, [&] { application.controller->startMission(0, MissionOrigin::manual); }));
        // A copy taken after the start has settled, so the differences below cover the end alone
        // and not the widgets the start built or updated.
        const ui::qt::RenderCounts before = cockpit->renderCounts();
        ends.push_back(costOf(application, [&] { application.controller->endMission(); }));
        built += cockpit->renderCounts().widgetsBuilt - before.widgetsBuilt;
        updated += cockpit->renderCounts().widgetsUpdated - before.widgetsUpdated;
    }
    const Milliseconds total = std::chrono::steady_clock::now() - whole;
    // Takes the costs by value and a function that picks one figure from each, so one helper
    // serves CPU and clock time. With 20 cycles it returns index 10, the higher of the two middle
    // values.
    auto median = [](std::vector<Cost> costs, auto part) {
        std::vector<double> values;
        for (const Cost& cost : costs) values.push_back(part(cost));
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    auto cpu = [](const Cost& cost) { return cost.cpuSeconds * 1000; };
    auto wall = [](const Cost& cost) { return cost.wall.count(); };
    std::printf("median of %d cycles: a start %.1f ms CPU (%.1f ms on the clock), an end %.1f ms CPU (%.1f ms on the clock); "
                "%d cycles took %.2f s; the cockpit built %.1f and updated %.1f widgets an end\n",
                cycles, median(starts, cpu), median(starts, wall), median(ends, cpu), median(ends, wall), cycles,
                total.count() / 1000, static_cast<double>(built) / cycles, static_cast<double>(updated) / cycles);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform variable has to be set before this object reads it. The 0 passed to setenv
    // keeps a value the caller already chose, so the benchmark can also be run on a real display.
    QApplication toolkit(argc, argv);
    // Applications are built and destroyed one after another here. Without this, closing the last
    // window of one could ask the toolkit to quit and cut short a later runFor.
    QApplication::setQuitOnLastWindowClosed(false);
    QIcon::setThemeName("Adwaita");
    const std::string command = argc > 1 ? argv[1] : "";
    // Reads an optional numeric argument by position, with a fallback when it is absent. Text that
    // is not a number makes stod throw.
    auto number = [&](int index, double fallback) { return argc > index ? std::stod(argv[index]) : fallback; };
    if (command == "calls") return calls(static_cast<int>(number(2, 500)));
    if (command == "idle") return idle(number(2, 60));
    if (command == "wake") return wake(static_cast<int>(number(2, 100)));
    if (command == "missions") {
        return missions(static_cast<int>(number(2, 20)), static_cast<std::size_t>(number(3, MissionRuntime::maximumReceipts)),
                        argc > 4 ? argv[4] : "missions");
    }
    // Without a mode argument the command falls through to the usage text. Any mode other than
    // "calls" runs at rest.
    if (command == "soak" && argc > 2) return soak(std::string(argv[2]) == "calls", number(3, 30));
    std::fprintf(stderr, "usage: desktop_benchmark calls [count] | idle [seconds] | wake [count] | soak rest|calls [minutes] | "
                         "missions [cycles] [receipts] [section]\n");
    return 2;
}
