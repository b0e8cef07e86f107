#pragma once

// TCP over the Linux socket interface. Each connection does its blocking reads and writes on two
// worker threads of its own (so a send can go out while a receive waits) and reports on them;
// cancelling shuts the socket down, which wakes a blocked read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/SerialQueue.hpp"
#include "platform/NetworkConnection.hpp"

namespace zolvat::platform {

class LinuxTCPConnection final : public NetworkConnection, public std::enable_shared_from_this<LinuxTCPConnection> {
public:
    // An outgoing connection, made when started.
    static std::shared_ptr<LinuxTCPConnection> connecting(std::string host, std::uint16_t port);
    // Takes ownership of a connected socket from a listener.
    static std::shared_ptr<LinuxTCPConnection> accepted(int descriptor);
    ~LinuxTCPConnection() override;

    void setStateUpdateHandler(StateHandler handler) override;
    void start() override;
    void send(Bytes data, SendCompletion completion) override;
    void receive(std::size_t minimumLength, std::size_t maximumLength, ReceiveCompletion completion) override;
    void cancel() override;

private:
    LinuxTCPConnection(int descriptor, std::string host, std::uint16_t port);
    void report(NetworkConnectionState state);

    std::mutex mutex_;
    int descriptor_;
    std::string host_;
    std::uint16_t port_;
    StateHandler stateHandler_;
    std::atomic<bool> cancelled_{false};
    SerialQueue reader_{"com.mervadon.zolvat.companion.connection.read"};
    SerialQueue writer_{"com.mervadon.zolvat.companion.connection.write"};
};

// Offers a listener's service on the local network, from `advertise` until `withdraw` or its end.
class ServiceAdvertiser {
public:
    using UpdateHandler = NetworkListener::AdvertisementHandler;

    virtual ~ServiceAdvertiser() = default;
    // Told whether the service is offered at each change, on any thread; installed before `advertise`.
    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    virtual void advertise(const NetworkServiceAdvertisement& advertisement, std::uint16_t port) = 0;
    virtual void withdraw() = 0;
};

class LinuxTCPListener final : public NetworkListener {
public:
    // Binds to `bindAddress` on a free port: IPv4 or IPv6 text, "::" for every interface of both
    // (where the kernel has no IPv6, every IPv4 one). Once started, the service is offered through
    // `advertiser` when one is given, until cancelled.
    LinuxTCPListener(NetworkServiceAdvertisement advertisement, std::string bindAddress,
                     std::unique_ptr<ServiceAdvertiser> advertiser = nullptr);
    ~LinuxTCPListener() override;

    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void setStateUpdateHandler(StateHandler handler) override;
    void setAdvertisementUpdateHandler(AdvertisementHandler handler) override;
    void start() override;
    void cancel() override;
    std::optional<std::uint16_t> port() const override;

    const NetworkServiceAdvertisement& advertisement() const { return advertisement_; }

private:
    void acceptLoop();

    NetworkServiceAdvertisement advertisement_;
    std::string bindAddress_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    mutable std::mutex mutex_;
    NewConnectionHandler newConnectionHandler_;
    StateHandler stateHandler_;
    int descriptor_ = -1;
    int wakeDescriptor_ = -1;
    std::optional<std::uint16_t> port_;
    std::atomic<bool> cancelled_{false};
    std::thread acceptor_;
};

// Listeners for every interface of the local network, IPv4 and IPv6, each offered through an
// advertiser of its own where `makeAdvertiser` is given.
class LinuxTCPListenerFactory final : public NetworkListenerFactory {
public:
    using AdvertiserMaker = std::function<std::unique_ptr<ServiceAdvertiser>()>;
    explicit LinuxTCPListenerFactory(std::string bindAddress = "::", AdvertiserMaker makeAdvertiser = {})
        : bindAddress_(std::move(bindAddress)), makeAdvertiser_(std::move(makeAdvertiser)) {}
    std::unique_ptr<NetworkListener> makeTCPListener(const NetworkServiceAdvertisement& advertisement) override;

private:
    std::string bindAddress_;
    AdvertiserMaker makeAdvertiser_;
};

}  // namespace zolvat::platform
