#pragma once

// Stream connections and listeners of the local network, in the shape the companion link needs:
// state updates, one send with a completion, receives of a bounded size with a completion that
// tells whether the peer completed its stream, and cancel. Completions and state updates arrive
// on the implementation's own threads; callers hop to their own loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Bytes.hpp"

namespace zolvat::platform {

enum class NetworkConnectionStateKind { setup, preparing, waiting, ready, failed, cancelled };

// What made a connection fail, where the implementation can tell: the person is told which of
// these it was, since each has its own remedy.
enum class NetworkConnectionFailure {
    unknown,
    hostNotFound,         // the name does not resolve
    connectionRefused,    // nothing listens on that port (a stopped server, say)
    unreachable,          // no route, or no answer in time
    certificateUntrusted, // not signed by an authority this computer trusts
    certificateMismatch,  // signed, but for another name or address
    certificateExpired,   // outside its validity dates
    handshakeFailed,      // the peer does not speak TLS there (a plain port), or no common version
};

struct NetworkConnectionState {
    NetworkConnectionStateKind kind = NetworkConnectionStateKind::setup;
    std::string errorDescription;  // failed only: a readable description
    NetworkConnectionFailure failure = NetworkConnectionFailure::unknown;  // failed only
};

class NetworkConnection {
public:
    using StateHandler = std::function<void(const NetworkConnectionState&)>;
    // nullopt on success, else a readable description of the failure.
    using SendCompletion = std::function<void(std::optional<std::string> error)>;
    using ReceiveCompletion = std::function<void(Bytes data, bool isComplete, std::optional<std::string> error)>;

    virtual ~NetworkConnection() = default;

    // Installed before `start`; stays installed for the connection's life.
    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    // Writes the whole buffer as one write.
    virtual void send(Bytes data, SendCompletion completion) = 0;
    // Completes with 1 to `maximumLength` bytes, or with no data when the stream ended.
    virtual void receive(std::size_t minimumLength, std::size_t maximumLength, ReceiveCompletion completion) = 0;
    // Ends the connection; waits in progress end through their completions. Harmless when repeated.
    virtual void cancel() = 0;
};

enum class NetworkListenerStateKind { setup, waiting, ready, failed, cancelled };

struct NetworkListenerState {
    NetworkListenerStateKind kind = NetworkListenerStateKind::setup;
    std::string errorDescription;
};

// The name and type under which a listener offers its service on the local network.
struct NetworkServiceAdvertisement {
    std::string name;
    std::string type;
};

// Whether the local network can find a listener's service, from the system service that offers
// it on this machine.
struct NetworkAdvertisementState {
    enum class Kind { offered, serviceNotRunning, failed };

    Kind kind = Kind::offered;
    std::string service;           // the system service by name, as its unit is called
    std::string errorDescription;  // failed only: a readable description

    bool operator==(const NetworkAdvertisementState&) const = default;
};

class NetworkListener {
public:
    using NewConnectionHandler = std::function<void(std::shared_ptr<NetworkConnection>)>;
    using StateHandler = std::function<void(const NetworkListenerState&)>;
    using AdvertisementHandler = std::function<void(const NetworkAdvertisementState&)>;

    virtual ~NetworkListener() = default;

    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    // Told, on the implementation's threads, each time the service becomes findable or stops being
    // so. Installed before `start`; a listener that offers its service nowhere never calls it.
    virtual void setAdvertisementUpdateHandler(AdvertisementHandler handler) = 0;
    virtual void start() = 0;
    // Stops accepting; accepted connections are not touched. Harmless when repeated.
    virtual void cancel() = 0;
    // The port once the listener is ready.
    virtual std::optional<std::uint16_t> port() const = 0;
};

class NetworkListenerFactory {
public:
    virtual ~NetworkListenerFactory() = default;
    // A TCP listener on any free port, offered under `advertisement`; throws std::system_error
    // when no listener can be made.
    virtual std::unique_ptr<NetworkListener> makeTCPListener(const NetworkServiceAdvertisement& advertisement) = 0;
};

}  // namespace zolvat::platform
