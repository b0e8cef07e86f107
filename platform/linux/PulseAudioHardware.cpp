/*
 * Presents a PulseAudio server's sinks and sources as audio devices, and sets the default sink and
 * the mute switch. Queries take a fresh snapshot through Connection::read() and look the device up
 * in it; changes first find the device that way, then send a request by its name or index.
 * Connection bridges to the asynchronous client library: calling threads hold the loop's lock and
 * wait, while static callbacks on the loop's thread fill a structure on the caller's stack and
 * signal. The connection is made on first need and sought again, with growing pauses, when it is
 * lost.
 */
#include "platform/linux/PulseAudioHardware.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace zolvat::platform {

namespace {

// An output's stream configuration as the system lays it out: the buffer count (padded to 8
// bytes), then 16 bytes per buffer. The server mixes every channel of a sink into one stream.
constexpr std::uint32_t kStreamConfigurationHeaderBytes = 8;
constexpr std::uint32_t kStreamConfigurationBufferBytes = 16;

// Constructing a string from a null pointer is undefined. A missing text becomes empty, which
// deviceUID() and deviceName() report as nothing.
std::string pulseText(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// One read of the server, filled by its callbacks on the server's thread.
struct Reading {
    // Carried along because the callbacks are static and need the loop to signal the waiting
    // thread.
    pa_threaded_mainloop* loop = nullptr;
    std::vector<PulseAudioDevice> sinks;
    std::vector<PulseAudioDevice> sources;
    std::string defaultSinkName;
    bool failed = false;
};

// The server's answer to a change request. It stays false unless the callback reports success.
struct Outcome {
    pa_threaded_mainloop* loop = nullptr;
    bool succeeded = false;
};

// The local sockets the server would listen on, as the client library seeks them: the given
// server's, else PULSE_SERVER's, else the user's runtime folder's and the system-wide one. Empty
// when a server is named that is not a local socket (one on the network): then nothing tells
// when it comes.
std::vector<std::filesystem::path> localSocketsOf(const std::optional<std::string>& server) {
    // A given server takes precedence over the environment. An empty name counts as none and leads
    // to the default sockets below.
    const char* named = server ? server->c_str() : std::getenv("PULSE_SERVER");
    std::vector<std::filesystem::path> sockets;
    if (named != nullptr && *named != '\0') {
        std::istringstream servers{std::string(named)};
        // The setting may list several servers separated by spaces: "unix:/run/a /run/b" gives two
        // paths. A single "tcp:host" among them empties the whole result.
        for (std::string address; servers >> address;) {
            if (address.starts_with("unix:")) address.erase(0, 5);
            if (!address.starts_with("/")) return {};
            sockets.emplace_back(address);
        }
        return sockets;
    }
    // A relative path is ignored here and for the user's runtime folder, and the search moves on
    // to the next choice.
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime == '/') {
        sockets.push_back(std::filesystem::path(runtime) / "native");
    } else if (const char* userRuntime = std::getenv("XDG_RUNTIME_DIR"); userRuntime != nullptr && *userRuntime == '/') {
        sockets.push_back(std::filesystem::path(userRuntime) / "pulse" / "native");
    }
    sockets.emplace_back("/var/run/pulse/native");
    return sockets;
}

}  // namespace

// ---- Translation ----

PulseAudioDevice PulseAudioSnapshot::outputDevice(const pa_sink_info& sink) {
    // Sinks and sources can carry equal indexes on the server, hence a separate translation to an
    // identifier for each kind. The raw index is kept for requests.
    return {sinkID(sink.index), sink.index, pulseText(sink.name), pulseText(sink.description), true, sink.mute != 0};
}

std::optional<PulseAudioDevice> PulseAudioSnapshot::inputDevice(const pa_source_info& source) {
    // A monitor source only repeats what a sink plays, so it is no input device. PA_INVALID_INDEX
    // marks a source that monitors nothing.
    if (source.monitor_of_sink != PA_INVALID_INDEX) return std::nullopt;
    return PulseAudioDevice{sourceID(source.index), source.index, pulseText(source.name), pulseText(source.description), false,
                            source.mute != 0};
}

// The pointer leads into `devices`: it holds only while the snapshot lives and its list is
// unchanged. Null when no device has this identifier.
const PulseAudioDevice* PulseAudioSnapshot::device(AudioObjectID id) const {
    auto found = std::find_if(devices.begin(), devices.end(), [id](const PulseAudioDevice& d) { return d.id == id; });
    return found != devices.end() ? &*found : nullptr;
}

const PulseAudioDevice* PulseAudioSnapshot::defaultOutput() const {
    auto found = std::find_if(devices.begin(), devices.end(), [this](const PulseAudioDevice& d) {
        // Without the check for an empty default, a sink that came without a name would match a
        // server that named no default.
        return d.isOutput && !defaultSinkName.empty() && d.name == defaultSinkName;
    });
    return found != devices.end() ? &*found : nullptr;
}

// ---- The connection ----

// The client context on a threaded main loop of its own. Every request takes the loop's lock,
// sends, and waits on the loop's condition until its answer or the context's end.
class PulseAudioHardware::Connection {
public:
    // Starts the loop but does not connect; the first request does that through ready().
    // `localSockets_` is worked out from `server_`, so `server_` has to be declared before it.
    Connection(std::optional<std::string> server, std::chrono::steady_clock::duration reconnectInterval)
        : server_(std::move(server)),
          localSockets_(localSocketsOf(server_)),
          reconnectInterval_(reconnectInterval),
          reconnectWait_(reconnectInterval),
          loop_(pa_threaded_mainloop_new()) {
        if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
            failure_ = "The sound server's client loop could not start.";
            if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
            // A null loop marks the connection as unusable for good: each public call checks it
            // before touching the lock.
            loop_ = nullptr;
        }
    }

    ~Connection() {
        if (loop_ == nullptr) return;
        // The context is dropped under the lock, while the loop's thread still runs. The lock has
        // to be released before the stop, which waits for that thread and would otherwise never
        // return.
        pa_threaded_mainloop_lock(loop_);
        dropContext();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    std::string failure() {
        if (loop_ == nullptr) return failure_;
        pa_threaded_mainloop_lock(loop_);
        // Copied under the lock, since another thread's connect() may be rewriting the text.
        std::string copy = failure_;
        pa_threaded_mainloop_unlock(loop_);
        return copy;
    }

    // Blocks until the server has answered or the context has ended. Yields nothing when any part
    // is missing, so a caller never takes half a device list for a whole one.
    std::optional<PulseAudioSnapshot> read() {
        if (loop_ == nullptr) return std::nullopt;
        pa_threaded_mainloop_lock(loop_);
        std::optional<PulseAudioSnapshot> snapshot;
        if (ready()) {
            Reading reading{loop_, {}, {}, {}, false};
            // All three requests go out before the first wait, so their answers can arrive during
            // the same waits.
            pa_operation* operations[] = {
                pa_context_get_server_info(context_, &Connection::serverInfo, &reading),
                pa_context_get_sink_info_list(context_, &Connection::sinkInfo, &reading),
                pa_context_get_source_info_list(context_, &Connection::sourceInfo, &reading),
            };
            bool complete = true;
            // finish() stands first so that it runs for every operation even after one has failed.
            // Skipping one would leave its callback writing into `reading` after this frame is
            // gone.
            for (pa_operation* operation : operations) complete = finish(operation) && complete;
            if (complete && !reading.failed) {
                snapshot.emplace();
                snapshot->devices = std::move(reading.sinks);
                // Sinks come before sources, and deviceList() keeps that order.
                snapshot->devices.insert(snapshot->devices.end(), reading.sources.begin(), reading.sources.end());
                snapshot->defaultSinkName = std::move(reading.defaultSinkName);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        return snapshot;
    }

    bool setDefaultSink(const std::string& name) {
        return request([&](Outcome& outcome) {
            return pa_context_set_default_sink(context_, name.c_str(), &Connection::succeeded, &outcome);
        });
    }

    bool setSinkMute(std::uint32_t index, bool muted) {
        return request([&](Outcome& outcome) {
            return pa_context_set_sink_mute_by_index(context_, index, muted ? 1 : 0, &Connection::succeeded, &outcome);
        });
    }

private:
    // Shared path of the change requests; `send` starts the operation with the lock held.
    // `outcome` may live on the stack because finish() returns only once the operation has ended.
    // An operation that is done only shows that the server answered; `outcome.succeeded` tells
    // whether it agreed.
    template <class Send>
    bool request(Send send) {
        if (loop_ == nullptr) return false;
        pa_threaded_mainloop_lock(loop_);
        Outcome outcome{loop_, false};
        bool succeeded = ready() && finish(send(outcome)) && outcome.succeeded;
        pa_threaded_mainloop_unlock(loop_);
        return succeeded;
    }

    // With the lock held: whether the context is ready, connecting anew when it is not and either
    // the wait after the last attempt has passed or a socket of the server has appeared since. Each
    // attempt that fails doubles the wait, up to kLongestReconnectWait: where no server runs, as
    // on a machine without sound, it is sought a few times an hour, and each attempt costs a
    // client context with its memory pool and configuration files.
    bool ready() {
        // A context that was ready and then ended fails this test and falls under the same pause
        // as a failed attempt, counted from when it was connected. After a long session the pause
        // has already passed, so reconnecting is immediate.
        if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
        const auto now = std::chrono::steady_clock::now();
        // The error code keeps a failing check from throwing; a path that can't be examined counts
        // as absent.
        const bool socketPresent = std::any_of(localSockets_.begin(), localSockets_.end(), [](const auto& socket) {
            std::error_code error;
            return std::filesystem::exists(socket, error);
        });
        // Only a socket absent at the last attempt cuts the pause short. One that was already
        // there when connecting failed has to wait, or each request would try again.
        const bool socketAppeared = socketPresent && !socketPresentAtLastAttempt_;
        if (lastAttempt_ && now - *lastAttempt_ < reconnectWait_ && !socketAppeared) return false;
        const bool firstAttempt = !lastAttempt_;
        lastAttempt_ = now;
        socketPresentAtLastAttempt_ = socketPresent;
        if (connect()) {
            // Back to the short pause, so that a later loss does not inherit the long one.
            reconnectWait_ = reconnectInterval_;
            return true;
        }
        // With an interval of 10 seconds, the pauses after successive failures are 10, 10 doubled
        // to 20, then 40, 80, 160 and from there 300 seconds. An interval above five minutes is
        // its own limit and does not grow.
        if (!firstAttempt) {
            reconnectWait_ = std::min(reconnectWait_ * 2, std::max(reconnectInterval_, kLongestReconnectWait));
        }
        return false;
    }

    // With the lock held: a new context, connected to the server.
    bool connect() {
        // A context that has failed or ended can't be connected again, so each attempt starts with
        // a new one.
        dropContext();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zolvat");
        if (context_ == nullptr) {
            failure_ = "The sound server's client context could not be made.";
            return false;
        }
        // Set before connecting, so that state changes wake the wait below; the loop is passed as
        // the callback's data.
        pa_context_set_state_callback(context_, &Connection::stateChanged, loop_);
        // Never starts a server of its own: a session without one has no audio devices.
        if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure_ = pa_strerror(pa_context_errno(context_));
            return false;
        }
        // Waiting releases the lock so that the loop's thread can work, then takes it back. The
        // state is read anew after each wake, since a signal does not say what it was for.
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                failure_.clear();
                return true;
            }
            // Covers the failed and the ended state; the states on the way to ready go on waiting.
            if (!PA_CONTEXT_IS_GOOD(state)) {
                failure_ = pa_strerror(pa_context_errno(context_));
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // With the lock held: waits for the operation's end; false when it could not be sent or the
    // context ended first.
    bool finish(pa_operation* operation) {
        // A request that could not be sent has no operation, hence nothing to wait for or release.
        if (operation == nullptr) return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        // Operations still open when the context ends are cancelled, not done. The wait notices
        // because stateChanged() signals the loop then.
        bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    void dropContext() {
        if (context_ == nullptr) return;
        // The callback is taken off first, so that the disconnect's own state change no longer
        // reaches stateChanged().
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    static void stateChanged(pa_context*, void* loop) {
        // The 0 means that the loop's thread does not pause until a waiter has taken note of the
        // signal. The other callbacks signal likewise.
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto& reading = *static_cast<Reading*>(userdata);
        // A null answer is how the library reports that the query failed.
        if (info == nullptr) {
            reading.failed = true;
        } else {
            reading.defaultSinkName = pulseText(info->default_sink_name);
        }
        pa_threaded_mainloop_signal(reading.loop, 0);
    }

    // Called once per sink with `eol` 0, then a last time with a positive value at the end or a
    // negative one on failure. Only that last call wakes the waiting thread, so two sinks mean
    // three calls and one signal.
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto& reading = *static_cast<Reading*>(userdata);
        if (eol < 0) reading.failed = true;
        if (eol == 0 && info != nullptr) reading.sinks.push_back(PulseAudioSnapshot::outputDevice(*info));
        if (eol != 0) pa_threaded_mainloop_signal(reading.loop, 0);
    }

    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto& reading = *static_cast<Reading*>(userdata);
        if (eol < 0) reading.failed = true;
        if (eol == 0 && info != nullptr) {
            // Monitor sources yield no device and drop out of the list here.
            if (auto device = PulseAudioSnapshot::inputDevice(*info)) reading.sources.push_back(std::move(*device));
        }
        if (eol != 0) pa_threaded_mainloop_signal(reading.loop, 0);
    }

    static void succeeded(pa_context*, int success, void* userdata) {
        auto& outcome = *static_cast<Outcome*>(userdata);
        // Zero means the server refused the request, although the operation itself still ends as
        // done.
        outcome.succeeded = success != 0;
        pa_threaded_mainloop_signal(outcome.loop, 0);
    }

    // Upper limit for the doubling in ready(), unless the configured interval is longer.
    static constexpr std::chrono::steady_clock::duration kLongestReconnectWait = std::chrono::minutes(5);

    std::optional<std::string> server_;
    std::vector<std::filesystem::path> localSockets_;
    std::chrono::steady_clock::duration reconnectInterval_;
    // The pause now in force: it starts at `reconnectInterval_`, grows with repeated failures and
    // returns to it on success.
    std::chrono::steady_clock::duration reconnectWait_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    // Empty until the first attempt, which therefore never has to wait.
    std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
    bool socketPresentAtLastAttempt_ = false;
    // The reason of the last failure, cleared once a context is ready. With a running loop it is
    // touched only under the loop's lock.
    std::string failure_;
};

// ---- AudioHardware ----

PulseAudioHardware::PulseAudioHardware(std::optional<std::string> server,
                                       std::chrono::steady_clock::duration reconnectInterval)
    : connection_(std::make_unique<Connection>(std::move(server), reconnectInterval)) {}

// Defined here because destroying the unique_ptr needs Connection to be a complete type.
PulseAudioHardware::~PulseAudioHardware() = default;

std::string PulseAudioHardware::failure() const { return connection_->failure(); }

// Nothing is cached: each query below costs a round trip to the server and sees the devices as
// they are at that moment.
std::optional<PulseAudioSnapshot> PulseAudioHardware::snapshot() const { return connection_->read(); }

// Returns a copy, since the device found belongs to a snapshot that ends with this call.
std::optional<PulseAudioDevice> PulseAudioHardware::find(AudioObjectID id) const {
    auto current = snapshot();
    const PulseAudioDevice* device = current ? current->device(id) : nullptr;
    if (device == nullptr) return std::nullopt;
    return *device;
}

std::optional<std::uint32_t> PulseAudioHardware::deviceListByteSize() const {
    auto current = snapshot();
    // No answer from the server gives nothing, which differs from a size of 0 for a server without
    // devices.
    if (!current) return std::nullopt;
    return static_cast<std::uint32_t>(current->devices.size() * sizeof(AudioObjectID));
}

std::optional<std::vector<AudioObjectID>> PulseAudioHardware::deviceList() const {
    auto current = snapshot();
    if (!current) return std::nullopt;
    std::vector<AudioObjectID> ids;
    for (const PulseAudioDevice& device : current->devices) ids.push_back(device.id);
    return ids;
}

std::optional<std::uint32_t> PulseAudioHardware::outputStreamConfigurationByteSize(AudioObjectID id) const {
    auto buffers = outputBufferCount(id);
    if (!buffers) return std::nullopt;
    // A sink has one buffer and takes 8 + 1 * 16 = 24 bytes; a source has none and takes the 8
    // bytes of the header.
    return kStreamConfigurationHeaderBytes + *buffers * kStreamConfigurationBufferBytes;
}

std::optional<std::uint32_t> PulseAudioHardware::outputBufferCount(AudioObjectID id) const {
    auto device = find(id);
    if (!device) return std::nullopt;
    return device->isOutput ? 1u : 0u;
}

std::optional<std::string> PulseAudioHardware::deviceUID(AudioObjectID id) const {
    auto device = find(id);
    // The server's name for the device serves as its UID; the readable description is given by
    // deviceName().
    if (!device || device->name.empty()) return std::nullopt;
    return device->name;
}

std::optional<std::string> PulseAudioHardware::deviceName(AudioObjectID id) const {
    auto device = find(id);
    if (!device || device->description.empty()) return std::nullopt;
    return device->description;
}

std::optional<AudioObjectID> PulseAudioHardware::defaultOutputDevice() const {
    auto current = snapshot();
    const PulseAudioDevice* device = current ? current->defaultOutput() : nullptr;
    if (device == nullptr) return std::nullopt;
    return device->id;
}

// An input or an unknown identifier is refused without sending a change. The request goes by name,
// as that is how the server's default sink is given.
bool PulseAudioHardware::setDefaultOutputDevice(AudioObjectID id) {
    auto device = find(id);
    return device && device->isOutput && connection_->setDefaultSink(device->name);
}

// Every sink has a mute switch the client may set; a source has no output to mute.
bool PulseAudioHardware::hasOutputMute(AudioObjectID id) const {
    auto device = find(id);
    return device && device->isOutput;
}

// Nothing, not false, for an input or an unknown device: there is no switch to ask about.
std::optional<bool> PulseAudioHardware::isOutputMuteSettable(AudioObjectID id) const {
    auto device = find(id);
    if (!device || !device->isOutput) return std::nullopt;
    return true;
}

std::optional<std::uint32_t> PulseAudioHardware::outputMute(AudioObjectID id) const {
    auto device = find(id);
    if (!device || !device->isOutput) return std::nullopt;
    return device->isMuted ? 1u : 0u;
}

// Any value but 0 mutes, so a 2 set here is read back by outputMute() as 1.
bool PulseAudioHardware::setOutputMute(AudioObjectID id, std::uint32_t value) {
    auto device = find(id);
    return device && device->isOutput && connection_->setSinkMute(device->index, value != 0);
}

}  // namespace zolvat::platform
