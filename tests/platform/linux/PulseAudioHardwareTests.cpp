// The sound server's sinks and sources as the audio hardware lists them, from the client
// library's own structures; a private PulseAudio server where one is installed; and the session's
// real server where one answers.

#include "platform/linux/PulseAudioHardware.hpp"

#include <gtest/gtest.h>
#include <pulse/introspect.h>

#include <algorithm>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::PulseAudioDevice;
using platform::PulseAudioSnapshot;

// Builds the client library's structure with every field not set here at zero. The strings are not
// copied, so they must outlive the result; the tests pass literals. The monitor's index is offset
// by 100 to keep it apart from the sink's own: sink 3 gets monitor 103.
pa_sink_info sink(std::uint32_t index, const char* name, const char* description, int mute) {
    pa_sink_info info{};
    info.index = index;
    info.name = name;
    info.description = description;
    info.mute = mute;
    info.monitor_source = index + 100;
    return info;
}

// Passing PA_INVALID_INDEX as monitorOfSink makes an ordinary input, while a sink's index makes
// the monitor of that sink. The same lifetime rule holds for the name.
pa_source_info source(std::uint32_t index, const char* name, std::uint32_t monitorOfSink) {
    pa_source_info info{};
    info.index = index;
    info.name = name;
    info.description = "Microphone";
    info.monitor_of_sink = monitorOfSink;
    return info;
}

TEST(PulseAudioSnapshotTests, SinksAreMutableOutputsAndSourcesInputsWithoutMonitors) {
    // Mute is 1 here, and both closing flags of the expected device are true; for the microphone
    // below both are false.
    const pa_sink_info speakers = sink(0, "alsa_output.pci.analog-stereo", "Built-in Audio", 1);
    EXPECT_EQ(PulseAudioSnapshot::outputDevice(speakers),
              (PulseAudioDevice{PulseAudioSnapshot::sinkID(0), 0, "alsa_output.pci.analog-stereo", "Built-in Audio",
                                true, true}));

    // Has index 0 like the sink above, because the server numbers sinks and sources separately.
    // The index alone therefore cannot identify a device.
    const pa_source_info microphone = source(0, "alsa_input.pci.analog-stereo", PA_INVALID_INDEX);
    EXPECT_EQ(PulseAudioSnapshot::inputDevice(microphone),
              (PulseAudioDevice{PulseAudioSnapshot::sourceID(0), 0, "alsa_input.pci.analog-stereo", "Microphone",
                                false, false}));
    // The monitor of a sink is that sink's output, not another device.
    EXPECT_EQ(PulseAudioSnapshot::inputDevice(source(1, "alsa_output.pci.analog-stereo.monitor", 0)), std::nullopt);

    // A sink and a source of the same index are different devices, and neither is the unknown 0.
    EXPECT_NE(PulseAudioSnapshot::sinkID(0), PulseAudioSnapshot::sourceID(0));
    EXPECT_NE(PulseAudioSnapshot::sinkID(0), 0u);
}

TEST(PulseAudioSnapshotTests, TheDefaultOutputIsTheSinkOfTheServersDefaultName) {
    PulseAudioSnapshot snapshot;
    // The source shares both the name "usb" and the index 7 with a sink, so finding the default by
    // name must consider outputs alone.
    snapshot.devices = {PulseAudioSnapshot::outputDevice(sink(3, "hdmi", "Monitor", 0)),
                        PulseAudioSnapshot::outputDevice(sink(7, "usb", "Headset", 0)),
                        *PulseAudioSnapshot::inputDevice(source(7, "usb", PA_INVALID_INDEX))};
    snapshot.defaultSinkName = "usb";
    ASSERT_NE(snapshot.defaultOutput(), nullptr);
    EXPECT_EQ(snapshot.defaultOutput()->id, PulseAudioSnapshot::sinkID(7));
    EXPECT_EQ(snapshot.device(PulseAudioSnapshot::sourceID(7))->isOutput, false);

    // A default name that no listed device bears gives null rather than some other output, so
    // callers have to check the pointer.
    snapshot.defaultSinkName = "gone";
    EXPECT_EQ(snapshot.defaultOutput(), nullptr);
    snapshot.defaultSinkName.clear();
    EXPECT_EQ(snapshot.defaultOutput(), nullptr);
}

// The address points to a socket that is never created in a fresh folder. Queries with a value
// answer nullopt, which keeps "no server" apart from an empty list, while the yes-or-no calls
// answer false. The reason is left in failure().
TEST(PulseAudioHardwareTests, WithoutAServerEveryQueryFailsAsAMissingDevice) {
    testing::TemporaryDirectory folder{"zolvat-pulse"};
    platform::PulseAudioHardware audio("unix:" + (folder / "no-server").string());

    EXPECT_EQ(audio.deviceListByteSize(), std::nullopt);
    EXPECT_EQ(audio.deviceList(), std::nullopt);
    EXPECT_EQ(audio.defaultOutputDevice(), std::nullopt);
    EXPECT_EQ(audio.outputBufferCount(PulseAudioSnapshot::sinkID(0)), std::nullopt);
    EXPECT_FALSE(audio.hasOutputMute(PulseAudioSnapshot::sinkID(0)));
    EXPECT_FALSE(audio.setOutputMute(PulseAudioSnapshot::sinkID(0), 1));
    EXPECT_FALSE(audio.setDefaultOutputDevice(PulseAudioSnapshot::sinkID(0)));
    EXPECT_FALSE(audio.failure().empty());
}

constexpr const char* kPulseAudio = "/usr/bin/pulseaudio";

// A sound server of the test's own with two null outputs, "speakers" (the default) and "headset",
// on a socket in a temporary folder; killed with the object.
class PrivateSoundServer {
public:
    // On `socket`, else on one in its own folder.
    explicit PrivateSoundServer(std::optional<std::filesystem::path> at = std::nullopt)
        : socket_(at.value_or(folder_ / "native")) {
        // Home, runtime and configuration folders all lead into the temporary folder, which keeps
        // the server away from the user's own settings and sockets. It also stays in the
        // foreground, so ending the child process ends the server, and it does not exit when idle.
        const std::string home = folder_.path().string();
        server_ = std::make_unique<testing::ChildProcess>(
            kPulseAudio,
            std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm",
                                     "--use-pid-file=no",
                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket().string(),
                                     "--load=module-null-sink sink_name=speakers",
                                     "--load=module-null-sink sink_name=headset"},
            std::map<std::string, std::string>{{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_CONFIG_HOME", home}});
        // The socket's appearance is taken as the sign that clients can connect. A wait that runs
        // out is only recorded, so tests must check started() before using the address.
        started_ = testing::waitUntil([this] { return std::filesystem::exists(socket()); });
    }
    bool started() const { return started_; }
    std::string address() const { return "unix:" + socket().string(); }

private:
    const std::filesystem::path& socket() const { return socket_; }
    // Declared first because the default socket path is made from it. Members are destroyed in
    // reverse order, so the server is gone before its folder.
    testing::TemporaryDirectory folder_{"zolvat-sound"};
    std::filesystem::path socket_;
    std::unique_ptr<testing::ChildProcess> server_;
    bool started_ = false;
};

// Each change is read back through the same object straight away, without polling, so a successful
// set must already be visible to the next query.
TEST(PulseAudioHardwareTests, SwitchingTheDefaultOutputAndMutingReachTheServer) {
    if (!std::filesystem::exists(kPulseAudio)) GTEST_SKIP() << "PulseAudio is not installed, so no server can run here";
    PrivateSoundServer server;
    ASSERT_TRUE(server.started());
    platform::PulseAudioHardware audio(server.address());

    auto devices = audio.deviceList();
    ASSERT_TRUE(devices.has_value()) << audio.failure();
    // Two outputs; their monitors are no devices of their own.
    ASSERT_EQ(devices->size(), 2u);
    // Two identifiers of 4 bytes each.
    EXPECT_EQ(audio.deviceListByteSize(), 8u);
    // Relies on the list keeping the order in which the two sinks were loaded; the names checked
    // next confirm it.
    const platform::AudioObjectID speakers = (*devices)[0];
    const platform::AudioObjectID headset = (*devices)[1];
    EXPECT_EQ(audio.deviceUID(speakers), "speakers");
    EXPECT_EQ(audio.deviceUID(headset), "headset");
    EXPECT_EQ(audio.outputBufferCount(headset), 1u);
    EXPECT_EQ(audio.defaultOutputDevice(), speakers);

    EXPECT_TRUE(audio.setDefaultOutputDevice(headset));
    EXPECT_EQ(audio.defaultOutputDevice(), headset);
    EXPECT_EQ(audio.isOutputMuteSettable(headset), true);
    EXPECT_EQ(audio.outputMute(headset), 0u);
    EXPECT_TRUE(audio.setOutputMute(headset, 1));
    EXPECT_EQ(audio.outputMute(headset), 1u);
    // Muting one output must leave the other as it was.
    EXPECT_EQ(audio.outputMute(speakers), 0u);
    EXPECT_TRUE(audio.setOutputMute(headset, 0));
    EXPECT_EQ(audio.outputMute(headset), 0u);
    EXPECT_FALSE(audio.setDefaultOutputDevice(platform::PulseAudioSnapshot::sinkID(999)));  // no such output
}

TEST(PulseAudioHardwareTests, AServerThatStartsLaterIsFoundAtOnceWhenItsSocketAppears) {
    if (!std::filesystem::exists(kPulseAudio)) GTEST_SKIP() << "PulseAudio is not installed, so no server can run here";
    // The folder exists from the start and only the socket in it is missing, so its arrival can be
    // noticed there.
    testing::TemporaryDirectory folder{"zolvat-pulse"};
    const std::filesystem::path socket = folder / "native";
    // A wait no test lasts: only the socket's coming can bring the second attempt.
    platform::PulseAudioHardware audio("unix:" + socket.string(), std::chrono::hours(1));
    EXPECT_EQ(audio.deviceList(), std::nullopt);
    // Falls within the hour's wait that follows the failed first attempt, so it has to fail as
    // well.
    EXPECT_EQ(audio.deviceList(), std::nullopt);

    PrivateSoundServer server(socket);
    ASSERT_TRUE(server.started());
    // Asked once, with no polling: as soon as the socket exists, the next query must reach the
    // server despite the wait still running.
    auto devices = audio.deviceList();
    ASSERT_TRUE(devices.has_value()) << audio.failure();
    EXPECT_EQ(devices->size(), 2u);
}

// Reads only: the session's sound and its default are the user's.
TEST(PulseAudioHardwareTests, TheSessionsServerListsItsDevicesConsistently) {
    // Without an address the session's own server is used, so the devices are unknown here and the
    // checks only compare the answers with each other.
    platform::PulseAudioHardware audio;
    auto devices = audio.deviceList();
    if (!devices) GTEST_SKIP() << "no PulseAudio or PipeWire server answers here: " << audio.failure();

    EXPECT_EQ(audio.deviceListByteSize(), devices->size() * sizeof(platform::AudioObjectID));
    for (platform::AudioObjectID id : *devices) {
        EXPECT_TRUE(audio.deviceUID(id).has_value()) << id;
        // A device that reports no buffer count is treated as an input, and just the outputs are
        // expected to have a mute.
        const bool isOutput = audio.outputBufferCount(id).value_or(0) > 0;
        EXPECT_EQ(audio.hasOutputMute(id), isOutput) << id;
        if (isOutput) {
            EXPECT_TRUE(audio.outputMute(id).has_value()) << id;
        }
    }
    // A session may have no default output; if it names one, that device must be in the list.
    if (auto output = audio.defaultOutputDevice()) {
        EXPECT_NE(std::find(devices->begin(), devices->end(), *output), devices->end());
    }
}

}  // namespace
}  // namespace zolvat
