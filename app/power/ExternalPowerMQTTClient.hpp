#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "app/power/ExternalPowerMQTTManaging.hpp"
#include "core/power/ExternalPowerMQTTConfiguration.hpp"
#include "core/power/ExternalPowerReading.hpp"
#include "core/power/HomeAssistantStatusExporter.hpp"
#include "core/power/MQTT5PacketStreamDecoder.hpp"
#include "core/power/MQTT5QoS1Outbox.hpp"
#include "platform/TLSConnectionFactory.hpp"

namespace zolvat {

class ExternalPowerMQTTIngressGate;

// The application's one MQTT 5 session with the broker, on the main loop: TLS, CONNECT, one exact
// QoS 1 subscription to the meter's topic, readings admitted through the ingress gate and only then
// acknowledged, Home Assistant documents through a QoS 1 outbox, a time-out per handshake phase and
// a keep-alive probe. Every problem ends in one failed state with a fixed message; the client
// never reconnects by itself.
class ExternalPowerMQTTClient {
public:
    using MeasurementHandler = std::function<void(const QualifiedExternalPowerMeasurement&)>;
    using ActiveHandler = std::function<void()>;
    using FailureHandler = std::function<void(const std::string& message)>;

    static constexpr double phaseTimeoutSeconds = 15;
    static constexpr std::size_t maximumReceiveBytes = 8192;
    static constexpr std::uint16_t subscriptionPacketIdentifier = 1;

    // The loop, clock and network must outlive the client.
    ExternalPowerMQTTClient(MainLoop& loop, const Clock& clock, platform::TLSConnectionFactory& network);
    ~ExternalPowerMQTTClient();
    ExternalPowerMQTTClient(const ExternalPowerMQTTClient&) = delete;
    ExternalPowerMQTTClient& operator=(const ExternalPowerMQTTClient&) = delete;

    Observable<ExternalPowerMQTTClientState> state;
    Observable<std::optional<Date>> lastMessageAt;
    Observable<std::optional<Date>> lastErrorAt;
    // Cleared by each connect; replays are not refusals.
    Observable<std::optional<ExternalPowerReadingRefusal>> lastRefusal;
    // The configuration of the current session, if any.
    const std::optional<ExternalPowerMQTTConfiguration>& configuration() const { return configuration_; }
    // The will the current session's CONNECT carries, if any.
    const std::optional<MQTT5Will>& will() const { return will_; }

    // Whether a disconnect asks the broker to publish the session's will: yes when this computer
    // leaves the broker for good (a quit, a Disconnect), no when another session follows at once.
    enum class WillOnDisconnect { withheld, published };

    // Ends any session quietly and starts a new one. Throws
    // ExternalPowerMQTTConfigurationError(invalidPort) when the port cannot be connected to; every
    // later problem arrives as a failed state. The password lives only as long as the connection.
    void connect(const ExternalPowerMQTTConfiguration& configuration, std::optional<Bytes> password,
                 std::optional<VerifiedExternalPowerCalibration> calibration,
                 const std::filesystem::path& replayArchiveURL, MeasurementHandler measurementHandler,
                 ActiveHandler activeHandler, FailureHandler failureHandler,
                 std::optional<MQTT5Will> will = std::nullopt);
    // Ends the session without calling any handler; the state becomes stopped.
    void disconnect(WillOnDisconnect will = WillOnDisconnect::withheld);
    // Queues the documents while active; once the broker has answered all of them, the completion
    // runs when it took every one, `refused` when it refused any (the session goes on).
    bool publishDocuments(const std::vector<HomeAssistantPublishDocument>& documents,
                          std::function<void()> completion = {}, std::function<void()> refused = {});

private:
    struct PendingCompletion {
        std::size_t remaining;
        std::function<void()> completion;
        std::function<void()> refused;
        bool anyRefused = false;
    };

    // Reports of a connection other than the current one (replaced or cancelled) are ignored, so a
    // late report can neither stop nor fail a newer session.
    bool isCurrent(std::uint64_t generation) const { return generation == generation_ && connection_ != nullptr; }

    // The connection and the gate report on their own threads; a hop, made on the main loop,
    // carries a report there and drops it once the client is gone. It touches nothing of the
    // client off the main loop.
    struct MainLoopHop {
        MainLoop* loop;
        std::weak_ptr<int> alive;
        void operator()(std::function<void()> work) const;
    };
    MainLoopHop hop() const { return {&loop_, lifetime_}; }
    void handleConnectionState(std::uint64_t generation, platform::NetworkConnectionStateKind report,
                               platform::NetworkConnectionFailure failure, const std::optional<Bytes>& password);
    void requestReceive();
    void handleReceive(std::uint64_t generation, const Bytes& data, bool isComplete,
                       const std::optional<std::string>& error);
    // Handles the waiting packets in order; a reading suspends it until its admission returns.
    void handleWaitingPackets();
    void handlePacket(const MQTT5InboundPacket& packet);
    void admitReading(const MQTT5Publish& publish);
    void finishAdmission(std::uint64_t generation, std::uint16_t packetIdentifier, std::exception_ptr refusal,
                         const std::optional<QualifiedExternalPowerMeasurement>& measurement);
    void sendPacket(const Bytes& packet);
    void sendNextPublication();
    void completeAcknowledgedPublication(bool refusedByBroker);
    void refuseReading(const std::string& englishReason);
    void armPhaseTimeout(ExternalPowerMQTTClientState expected);
    void startKeepAlive();
    void keepAliveTick();
    void failSession(const std::string& englishMessage);
    void dropConnection();

    MainLoop& loop_;
    const Clock& clock_;
    platform::TLSConnectionFactory& network_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

    std::unique_ptr<platform::NetworkConnection> connection_;
    std::uint64_t generation_ = 0;
    MQTT5PacketStreamDecoder decoder_;
    Timer keepAliveTimer_;
    Timer phaseTimeoutTimer_;
    std::shared_ptr<ExternalPowerMQTTIngressGate> ingressGate_;
    std::optional<ExternalPowerMQTTConfiguration> configuration_;
    std::optional<MQTT5Will> will_;
    std::optional<VerifiedExternalPowerCalibration> calibration_;
    MeasurementHandler measurementHandler_;
    ActiveHandler activeHandler_;
    FailureHandler failureHandler_;
    bool awaitingPingResponse_ = false;
    // Whether bytes arrived since the outstanding PINGREQ: a broker that sends nothing for a whole
    // probe interval after it is frozen, however late or early the timer fires.
    bool receivedSincePing_ = false;
    Date lastNetworkActivityAt_ = Date(-63114076800.0);  // the distant past
    MQTT5QoS1Outbox outbound_{2};
    std::deque<PendingCompletion> pendingPublishCompletions_;

    // Packets of received completions not yet handled, and whether the last one ended the stream.
    std::deque<MQTT5InboundPacket> waitingPackets_;
    bool waitingEndOfStream_ = false;
    bool admissionInFlight_ = false;
};

}  // namespace zolvat
