/*
 * Runs one MQTT 5 session over TLS that takes a meter's readings from one topic and publishes
 * queued status documents. Connection reports and broker packets move the state from connecting
 * through authenticating and subscribing to active, with a timeout on each step before active.
 * Results from the connection and the ingress gate are posted to the main loop with the generation
 * they belong to, so those of a dropped connection are ignored. Received packets are handled
 * strictly in order, pausing while a reading is being admitted. Session failures end in
 * failSession, which drops the connection and reports once.
 */
#include "app/power/ExternalPowerMQTTClient.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/LocalizedStrings.hpp"
#include "core/power/ExternalPowerMQTTIngressGate.hpp"
#include "core/power/MQTT5PacketEncoder.hpp"

namespace zolvat {

namespace {

using MQTTClientState = ExternalPowerMQTTClientState;

constexpr const char* kConnectionFailed = "The secure MQTT connection failed.";

// Each failure of the connection's set-up has its own remedy, so the person is told which it was.
const char* connectionFailureMessage(platform::NetworkConnectionFailure failure) {
    using Failure = platform::NetworkConnectionFailure;
    // No default label, so a compiler can point out a new failure kind left without a message;
    // unknown leaves the switch for the general text.
    switch (failure) {
        case Failure::hostNotFound: return "The MQTT broker's host name could not be found.";
        case Failure::connectionRefused:
            return "The MQTT broker refused the connection: nothing listens on that port, or the broker is stopped.";
        case Failure::unreachable: return "The MQTT broker could not be reached on the network.";
        case Failure::certificateUntrusted:
            return "The MQTT broker's certificate is not signed by a certificate authority this computer trusts.";
        case Failure::certificateMismatch: return "The MQTT broker's certificate is for another host name or address.";
        case Failure::certificateExpired: return "The MQTT broker's certificate has expired or is not yet valid.";
        case Failure::handshakeFailed:
            return "The MQTT broker did not answer with TLS: the port may be for plain MQTT, or the broker may not offer "
                   "the minimum TLS version.";
        case Failure::unknown: break;
    }
    return kConnectionFailed;
}
// These English texts go through localizedString in failSession, so the state and the failure
// handler both carry the localized form.
constexpr const char* kConfigurationRejected = "MQTT session configuration was rejected.";
constexpr const char* kHandshakeTimedOut = "The MQTT broker did not complete the secure session in time.";
constexpr const char* kSessionRefused = "The MQTT broker refused the session.";
constexpr const char* kTopicRefused = "The MQTT broker refused the exact power topic.";
constexpr const char* kBrokerEndedSession = "The MQTT broker ended the session.";
constexpr const char* kSessionTakenOver =
    "The MQTT broker ended the session: another client connected with the same client identifier.";
constexpr const char* kBrokerClosed = "The MQTT broker closed the connection.";
constexpr const char* kStreamEnded = "The secure MQTT stream ended unexpectedly.";
constexpr const char* kInvalidPacket = "The MQTT broker sent an invalid or unsupported packet.";
constexpr const char* kSendFailed = "The secure MQTT stream could not send data.";
constexpr const char* kKeepAliveMissed = "The MQTT broker did not answer the keep-alive probe.";
constexpr const char* kPublicationMismatched = "The MQTT broker rejected or mismatched an aggregate status update.";
constexpr const char* kQueueRefused = "The aggregate Home Assistant update could not be queued safely.";
constexpr const char* kReplayNotPersisted = "MQTT replay protection could not be persisted.";

// Sent in a PUBACK to refuse a reading. In MQTT 5 a code of 0x80 or above still finishes the
// delivery, so the broker does not send the same message again.
constexpr std::uint8_t kPayloadFormatInvalid = 0x99;
constexpr std::uint8_t kSessionTakenOverReason = 0x8E;

constexpr const char* kQoS0Reading = "The meter publishes at QoS 0; readings are taken at QoS 1 only.";
constexpr const char* kReadingWithoutExpiry = "The meter publishes without a message expiry.";

// Why a reading was refused, in the person's words; none for a replay, which is no fault.
std::optional<std::string> refusalReason(std::exception_ptr refusal) {
    using Qualification = ExternalPowerMeterQualificationError::Case;
    using Ingress = ExternalPowerMQTTIngressError::Case;
    // Rethrowing is the way to learn the type held by an exception_ptr. The pointer must not be
    // null, which finishAdmission checks before it calls here.
    try {
        std::rethrow_exception(refusal);
    } catch (const ExternalPowerMeterQualificationError& error) {
        switch (error.kind()) {
            case Qualification::replayedOrOutOfOrder: return std::nullopt;
            case Qualification::readingFromFuture: return "The reading's time is ahead of this computer's clock.";
            case Qualification::readingExpired: return "The reading is older than 15 seconds.";
            case Qualification::retainedMeasurement: return "The meter publishes retained readings.";
            case Qualification::invalidMessageExpiry:
                return "The reading's message expiry is not between 1 and 30 seconds.";
            case Qualification::implausiblePower: return "The reading's power is negative or implausible.";
            // Both cases leave the switch for the shared text below it.
            case Qualification::unsupportedSchema:
            case Qualification::invalidMeterIdentifier: break;
        }
        return "The reading's schema or meter identifier is not supported.";
    } catch (const ExternalPowerMQTTIngressError& error) {
        switch (error.kind()) {
            case Ingress::unexpectedTopic:
            case Ingress::meterMismatch:
            case Ingress::invalidTopic: return "The reading names another meter or topic.";
            case Ingress::invalidWatts: return "The reading's power is negative or implausible.";
            case Ingress::invalidCaptureDate: return "The reading's capture time cannot be read.";
            default: return "The reading's payload is malformed.";
        }
    } catch (...) {
    }
    return "The reading's payload is malformed.";
}

}  // namespace

ExternalPowerMQTTClient::ExternalPowerMQTTClient(MainLoop& loop, const Clock& clock,
                                                 platform::TLSConnectionFactory& network)
    : loop_(loop), clock_(clock), network_(network) {}

ExternalPowerMQTTClient::~ExternalPowerMQTTClient() = default;

// Returns once the connection has been started; everything later is told through the state and the
// handlers. Throws a configuration error when the factory rejects its arguments, and the state
// then remains stopped.
void ExternalPowerMQTTClient::connect(const ExternalPowerMQTTConfiguration& configuration, std::optional<Bytes> password,
                                      std::optional<VerifiedExternalPowerCalibration> calibration,
                                      const std::filesystem::path& replayArchiveURL,
                                      MeasurementHandler measurementHandler, ActiveHandler activeHandler,
                                      FailureHandler failureHandler, std::optional<MQTT5Will> will) {
    // Has to come first: it clears the same members that are filled below, and it ends an earlier
    // session without calling that session's handlers.
    disconnect();
    configuration_ = configuration;
    will_ = std::move(will);
    calibration_ = std::move(calibration);
    measurementHandler_ = std::move(measurementHandler);
    activeHandler_ = std::move(activeHandler);
    failureHandler_ = std::move(failureHandler);
    ingressGate_ = std::make_shared<ExternalPowerMQTTIngressGate>(replayArchiveURL);
    // A new connection is a new byte stream, so nothing the decoder kept from the old one may run
    // into it.
    decoder_ = MQTT5PacketStreamDecoder{};
    awaitingPingResponse_ = false;
    outbound_.reset();
    lastRefusal = std::nullopt;

    const auto version = configuration.minimumTLSVersion == ExternalPowerMQTTMinimumTLSVersion::tls13
                             ? platform::TLSProtocolVersion::tls13
                             : platform::TLSProtocolVersion::tls12;
    std::unique_ptr<platform::NetworkConnection> connection;
    try {
        connection = network_.makeTLSConnection(configuration.brokerHost, configuration.brokerPort, version);
    } catch (const std::invalid_argument&) {
        throw ExternalPowerMQTTConfigurationError(ExternalPowerMQTTConfigurationError::Case::invalidPort);
    }
    connection_ = std::move(connection);
    // Taken after the increment, so the callbacks below match until dropConnection raises the
    // number again.
    const std::uint64_t generation = ++generation_;
    state = MQTTClientState::connecting();
    armPhaseTimeout(MQTTClientState::connecting());

    // Installed before start() so that no report is missed. The password travels in the captures
    // to the CONNECT packet instead of being stored with the other session values.
    connection_->setStateUpdateHandler([this, hop = hop(), generation, password = std::move(password)](
                                           const platform::NetworkConnectionState& report) {
        hop([this, generation, password, kind = report.kind, failure = report.failure] {
            handleConnectionState(generation, kind, failure, password);
        });
    });
    connection_->start();
}

// Callbacks may arrive on another thread, so the work is posted and the client's state is touched
// on the loop alone. Whether the client still exists is checked when the work runs, not when it is
// posted, because it may be destroyed in between.
void ExternalPowerMQTTClient::MainLoopHop::operator()(std::function<void()> work) const {
    loop->post([alive = alive, work = std::move(work)] {
        if (alive.lock()) work();
    });
}

// A deliberate stop: the handlers are cleared without being called, and so are the callbacks of
// publications still waiting for an acknowledgement.
void ExternalPowerMQTTClient::disconnect(WillOnDisconnect will) {
    keepAliveTimer_.invalidate();
    phaseTimeoutTimer_.invalidate();
    if (connection_) {
        // Only a session the broker has accepted has a will for it to publish.
        const bool publishWill = will == WillOnDisconnect::published && will_ &&
                                 state.value().kind != MQTTClientState::Kind::connecting;
        // Must be sent before dropConnection cancels the connection. An ordinary DISCONNECT makes
        // the broker discard the will, so publishing it takes the other form. With no completion
        // given, a failed send goes unreported, as the session is over anyway.
        connection_->send(publishWill ? MQTT5PacketEncoder::disconnectWithWill() : MQTT5PacketEncoder::disconnect(),
                          nullptr);
    }
    dropConnection();
    ingressGate_.reset();
    configuration_.reset();
    will_.reset();
    calibration_.reset();
    measurementHandler_ = nullptr;
    activeHandler_ = nullptr;
    failureHandler_ = nullptr;
    awaitingPingResponse_ = false;
    outbound_.reset();
    pendingPublishCompletions_.clear();
    state = MQTTClientState::stopped();
}

// True means the documents were queued, not delivered. Once the last of them is answered, either
// completion or refused is called; if the session ends first, neither is. On an exception here the
// failure handler runs before false is returned.
bool ExternalPowerMQTTClient::publishDocuments(const std::vector<HomeAssistantPublishDocument>& documents,
                                               std::function<void()> completion, std::function<void()> refused) {
    if (state.value() != MQTTClientState::active() || documents.empty()) return false;
    try {
        outbound_.enqueue(documents);
    } catch (const std::exception&) {
        failSession(kQueueRefused);
        return false;
    }
    // Added only once the outbox has taken the documents, so that both queues keep the same order.
    // Missing callbacks become empty ones, because calling an empty std::function throws.
    pendingPublishCompletions_.push_back(
        {documents.size(), completion ? std::move(completion) : [] {}, refused ? std::move(refused) : [] {}});
    try {
        sendNextPublication();
    } catch (const std::exception&) {
        failSession(kQueueRefused);
        return false;
    }
    return true;
}

void ExternalPowerMQTTClient::handleConnectionState(std::uint64_t generation, platform::NetworkConnectionStateKind report,
                                                    platform::NetworkConnectionFailure failure,
                                                    const std::optional<Bytes>& password) {
    if (!isCurrent(generation)) return;
    using Report = platform::NetworkConnectionStateKind;
    switch (report) {
        // The timer armed by connect() is not restarted, so time spent waiting counts towards the
        // connecting timeout.
        case Report::waiting:
            state = MQTTClientState::connecting();
            return;
        case Report::failed:
            failSession(connectionFailureMessage(failure));
            return;
        case Report::cancelled: {
            // A cancellation that follows a failure or a stop must not replace that state, or the
            // failure message would be lost.
            const auto kind = state.value().kind;
            if (kind != MQTTClientState::Kind::failed && kind != MQTTClientState::Kind::stopped) state = MQTTClientState::stopped();
            return;
        }
        case Report::ready:
            break;
        case Report::setup:
        case Report::preparing:
            return;
    }
    if (!configuration_) return;
    Bytes connectPacket;
    try {
        connectPacket = MQTT5PacketEncoder::connect(MQTT5ConnectOptions{configuration_->clientIdentifier,
                                                                        configuration_->username, password,
                                                                        configuration_->keepAliveSeconds, 8192, will_});
    } catch (const MQTT5CodecError&) {
        failSession(kConfigurationRejected);
        return;
    }
    // The state changes before the packet goes out because a CONNACK is accepted only while
    // authenticating. Arming the timer again gives this phase its own full allowance.
    state = MQTTClientState::authenticating();
    armPhaseTimeout(MQTTClientState::authenticating());
    sendPacket(connectPacket);
    lastNetworkActivityAt_ = clock_.now();
    // Starts the receive chain; from here handleWaitingPackets asks for each further chunk.
    requestReceive();
}

// Only one receive is outstanding at a time: the next is requested after all packets of the last
// chunk are finished. The minimum of 1 lets it complete as soon as any byte arrives.
void ExternalPowerMQTTClient::requestReceive() {
    const std::uint64_t generation = generation_;
    connection_->receive(1, maximumReceiveBytes,
                         [this, hop = hop(), generation](Bytes data, bool isComplete, std::optional<std::string> error) {
                             hop([this, generation, data = std::move(data), isComplete, error = std::move(error)] {
                                 handleReceive(generation, data, isComplete, error);
                             });
                         });
}

void ExternalPowerMQTTClient::handleReceive(std::uint64_t generation, const Bytes& data, bool isComplete,
                                            const std::optional<std::string>& error) {
    if (!isCurrent(generation)) return;
    if (error) {
        failSession(kStreamEnded);
        return;
    }
    std::vector<MQTT5InboundPacket> packets;
    try {
        // If decoding throws, no packet from this chunk is handled, not even one that preceded the
        // bad bytes.
        packets = decoder_.append(data);
    } catch (const std::exception&) {
        failSession(kInvalidPacket);
        return;
    }
    lastNetworkActivityAt_ = clock_.now();
    // Any bytes from the broker count as a sign of life for keepAliveTick, not just a ping
    // response.
    receivedSincePing_ = true;
    waitingPackets_.assign(packets.begin(), packets.end());
    // The end of the stream is only noted here, so that packets arriving together with it are
    // still handled first.
    waitingEndOfStream_ = isComplete;
    handleWaitingPackets();
}

// Runs after each chunk and again after each admission. With readings A and B in one chunk, A
// starts its admission and the loop returns with B still queued; finishAdmission answers A and
// calls here again for B. Only then is more data requested, so a slow admission also holds back
// reading from the broker.
void ExternalPowerMQTTClient::handleWaitingPackets() {
    const std::uint64_t generation = generation_;
    while (!waitingPackets_.empty()) {
        MQTT5InboundPacket packet = std::move(waitingPackets_.front());
        waitingPackets_.pop_front();
        try {
            handlePacket(packet);
        } catch (const std::exception&) {
            failSession(kInvalidPacket);
            return;
        }
        // The generation changes when the packet, or a handler it called, ended or replaced the
        // session; the remaining queue is then no longer this call's to handle.
        if (generation != generation_ || admissionInFlight_) return;
    }
    if (waitingEndOfStream_) {
        failSession(kBrokerClosed);
    } else if (state.value() != MQTTClientState::stopped() && connection_) {
        requestReceive();
    }
}

void ExternalPowerMQTTClient::handlePacket(const MQTT5InboundPacket& packet) {
    if (const auto* connAck = packet.as<MQTT5InboundPacket::connAck>()) {
        if (state.value() != MQTTClientState::authenticating() || connAck->_0.reasonCode != 0 || !configuration_) {
            failSession(kSessionRefused);
            return;
        }
        state = MQTTClientState::subscribing();
        armPhaseTimeout(MQTTClientState::subscribing());
        sendPacket(MQTT5PacketEncoder::subscribe(configuration_->source.topic, subscriptionPacketIdentifier));
    } else if (const auto* subAck = packet.as<MQTT5InboundPacket::subAck>()) {
        const auto& codes = subAck->_0.reasonCodes;
        // Exactly one code is expected for the one topic: {1} and {0} pass, while {2}, {1, 1} or a
        // failure code are refused. QoS 0 is let through here so that its readings can be refused
        // later with a message naming the cause.
        const bool granted = codes == std::vector<std::uint8_t>{1} || codes == std::vector<std::uint8_t>{0};
        if (state.value() != MQTTClientState::subscribing() || subAck->_0.packetIdentifier != subscriptionPacketIdentifier ||
            !granted) {
            failSession(kTopicRefused);
            return;
        }
        // Set before the handler is called, since publishDocuments refuses in any other state and
        // the handler may want to publish at once. The handler is called through a copy because it
        // may disconnect, which clears the member.
        state = MQTTClientState::active();
        phaseTimeoutTimer_.invalidate();
        startKeepAlive();
        if (auto handler = activeHandler_) handler();
    } else if (const auto* pubAck = packet.as<MQTT5InboundPacket::pubAck>()) {
        // A document the broker refuses (its ACL, say) is answered and finished: the session and the
        // readings go on, and the call that queued it learns of the refusal.
        bool refusedByBroker = false;
        try {
            outbound_.acknowledge(pubAck->_0);
        } catch (const MQTT5QoS1OutboxError& error) {
            // Only a refusal by the broker is tolerated. Any other outbox error means the
            // acknowledgement does not fit what was sent, and the session cannot go on.
            if (error.kind() != MQTT5QoS1OutboxError::Case::publishRejected) {
                failSession(kPublicationMismatched);
                return;
            }
            outbound_.finishRejected();
            refusedByBroker = true;
        }
        // The completion may disconnect or reconnect, so the generation is compared before the
        // next document is sent.
        const std::uint64_t generation = generation_;
        completeAcknowledgedPublication(refusedByBroker);
        if (generation != generation_) return;
        try {
            sendNextPublication();
        } catch (const std::exception&) {
            failSession(kPublicationMismatched);
        }
    } else if (const auto* publish = packet.as<MQTT5InboundPacket::publish>()) {
        if (state.value() != MQTTClientState::active() || !configuration_ || !ingressGate_) {
            // Caught in handleWaitingPackets, which ends the session as having received an invalid
            // packet.
            throw MQTT5CodecError(MQTT5CodecError::Case::malformedPacket);
        }
        admitReading(publish->_0);
    } else if (const auto* refused = packet.as<MQTT5InboundPacket::refusedPublish>()) {
        if (state.value() != MQTTClientState::active() || !configuration_) {
            throw MQTT5CodecError(MQTT5CodecError::Case::malformedPacket);
        }
        // A QoS 0 message has no packet identifier and expects no answer; one with an identifier
        // is refused so that the broker can finish it. Either way the session continues.
        if (refused->packetIdentifier) {
            sendPacket(MQTT5PacketEncoder::publishAcknowledgement(*refused->packetIdentifier, kPayloadFormatInvalid));
        }
        refuseReading(refused->reason == MQTT5CodecError::Case::unsupportedQoS ? kQoS0Reading : kReadingWithoutExpiry);
    } else if (const auto* disconnect = packet.as<MQTT5InboundPacket::disconnect>()) {
        failSession(disconnect->reasonCode == kSessionTakenOverReason ? kSessionTakenOver : kBrokerEndedSession);
    } else if (packet.as<MQTT5InboundPacket::pingResponse>()) {
        awaitingPingResponse_ = false;
    }
}

void ExternalPowerMQTTClient::admitReading(const MQTT5Publish& publish) {
    // Stops handleWaitingPackets until finishAdmission clears it, which keeps readings and their
    // acknowledgements in order of arrival.
    admissionInFlight_ = true;
    const std::uint64_t generation = generation_;
    // Copied because the packet is gone by the time the result arrives.
    const std::uint16_t packetIdentifier = publish.packetIdentifier;
    ingressGate_->admit(
        publish.payload, publish.topic, configuration_->source,
        ExternalPowerDeliveryEvidence{MQTTPowerDeliveryQoS::atLeastOnce, publish.retained, publish.messageExpirySeconds},
        clock_.now(), calibration_,
        [this, hop = hop(), generation, packetIdentifier](ExternalPowerMQTTIngressGate::Result result) {
            hop([this, generation, packetIdentifier, result = std::move(result)] {
                if (const auto* refusal = std::get_if<std::exception_ptr>(&result)) {
                    finishAdmission(generation, packetIdentifier, *refusal, std::nullopt);
                } else {
                    finishAdmission(generation, packetIdentifier, nullptr,
                                    std::get<QualifiedExternalPowerMeasurement>(result));
                }
            });
        });
}

void ExternalPowerMQTTClient::finishAdmission(std::uint64_t generation, std::uint16_t packetIdentifier,
                                              std::exception_ptr refusal,
                                              const std::optional<QualifiedExternalPowerMeasurement>& measurement) {
    // A reading of a session that has ended is not acknowledged on another connection.
    if (generation != generation_) return;
    // Cleared only after the generation check: a late result from an old session must not release
    // an admission of the new one.
    admissionInFlight_ = false;
    if (measurement) {
        try {
            if (auto handler = measurementHandler_) handler(*measurement);
            // The handler may have ended the session, and its reading must not then be
            // acknowledged on a newer connection.
            if (generation != generation_) return;
            lastMessageAt = clock_.now();
            // Sent only after the handler has returned. If the handler throws, the reading is
            // treated as refused below.
            sendPacket(MQTT5PacketEncoder::publishAcknowledgement(packetIdentifier, 0));
        } catch (...) {
            refusal = std::current_exception();
        }
    }
    if (refusal) {
        // Left empty for an unexpected error, which ends the session without acknowledging the
        // reading. A replay gets 0 and leaves lastErrorAt and lastRefusal alone; other
        // qualification errors and ingress errors get 0x99 and are recorded, and the session
        // carries on.
        std::optional<std::uint8_t> reasonCode;
        bool counts = true;
        try {
            std::rethrow_exception(refusal);
        } catch (const ExternalPowerMeterQualificationError& error) {
            // A replay is complete for the broker and is no fault of the meter's.
            counts = error.kind() != ExternalPowerMeterQualificationError::Case::replayedOrOutOfOrder;
            reasonCode = counts ? kPayloadFormatInvalid : 0;
        } catch (const ExternalPowerMQTTIngressError&) {
            reasonCode = kPayloadFormatInvalid;
        } catch (...) {
        }
        if (!reasonCode) {
            failSession(kReplayNotPersisted);
            return;
        }
        if (counts) {
            if (auto reason = refusalReason(refusal)) {
                refuseReading(*reason);
            } else {
                lastErrorAt = clock_.now();
            }
        }
        try {
            sendPacket(MQTT5PacketEncoder::publishAcknowledgement(packetIdentifier, *reasonCode));
        } catch (const std::exception&) {
            failSession(kInvalidPacket);
            return;
        }
    }
    // Resumes with the packets that were held back during the admission.
    handleWaitingPackets();
}

void ExternalPowerMQTTClient::sendPacket(const Bytes& packet) {
    if (!connection_) return;
    const std::uint64_t generation = generation_;
    // Several sends may fail together. The first failure ends the session and raises the
    // generation, so the rest are ignored.
    connection_->send(packet, [this, hop = hop(), generation](std::optional<std::string> error) {
        if (!error) return;
        hop([this, generation] {
            if (generation == generation_) failSession(kSendFailed);
        });
    });
}

// Called after documents are queued and after each PUBACK, which is what keeps the outbox moving;
// nothing is sent when it has no packet to give.
void ExternalPowerMQTTClient::sendNextPublication() {
    if (auto packet = outbound_.nextPacket()) {
        sendPacket(*packet);
        lastNetworkActivityAt_ = clock_.now();
    }
}

// Counts each answer against the oldest call, relying on documents being answered in queue order.
// With calls of 3 and 2 documents, answers 1 to 3 finish the first and 4 and 5 the second. If
// answer 2 is a refusal, the first call's refused callback runs at answer 3 and its completion
// never does.
void ExternalPowerMQTTClient::completeAcknowledgedPublication(bool refusedByBroker) {
    if (pendingPublishCompletions_.empty()) return;
    auto& oldest = pendingPublishCompletions_.front();
    oldest.anyRefused = oldest.anyRefused || refusedByBroker;
    if (--oldest.remaining > 0) return;
    // Moved out and removed before the callback runs, because the callback may queue more
    // documents or disconnect, and both change this list.
    auto finished = std::move(oldest);
    pendingPublishCompletions_.pop_front();
    if (finished.anyRefused) {
        finished.refused();
    } else {
        finished.completion();
    }
}

// Records the refusal without touching the state: a bad reading does not end the session.
void ExternalPowerMQTTClient::refuseReading(const std::string& englishReason) {
    const Date now = clock_.now();
    lastErrorAt = now;
    lastRefusal = ExternalPowerReadingRefusal{now, localizedString(englishReason)};
}

void ExternalPowerMQTTClient::armPhaseTimeout(ExternalPowerMQTTClientState expected) {
    phaseTimeoutTimer_ = loop_.scheduleTimer(Seconds(phaseTimeoutSeconds), TimerRepeat::once, [this, expected] {
        // Comparing the state makes a timer from an earlier phase harmless once the session has
        // moved on.
        if (state.value() == expected) failSession(kHandshakeTimedOut);
    });
}

void ExternalPowerMQTTClient::startKeepAlive() {
    if (!configuration_) return;
    // Probes at half the keep-alive time but no more often than every 5 seconds: 30 gives 15
    // seconds, while 8 would give 4 and is raised to 5.
    const double interval = std::max(configuration_->keepAliveSeconds * 0.5, 5.0);
    keepAliveTimer_ = loop_.scheduleTimer(Seconds(interval), TimerRepeat::repeating, [this] { keepAliveTick(); });
}

void ExternalPowerMQTTClient::keepAliveTick() {
    if (state.value() != MQTTClientState::active()) {
        keepAliveTimer_.invalidate();
        return;
    }
    // The PINGREQ of the previous tick is unanswered and nothing at all has arrived since: the
    // broker is gone, at most one probe interval after it stopped answering.
    if (awaitingPingResponse_ && !receivedSincePing_) {
        failSession(kKeepAliveMissed);
        return;
    }
    // Both flags are set before the probe leaves, so only what arrives afterwards counts. At a
    // 15-second interval, a probe at 15 seconds followed by silence fails the session at 30.
    awaitingPingResponse_ = true;
    receivedSincePing_ = false;
    lastNetworkActivityAt_ = clock_.now();
    sendPacket(MQTT5PacketEncoder::pingRequest());
}

// Unlike disconnect(), sends no DISCONNECT, so a broker holding a will for this session may
// publish it. Callbacks of unfinished publications are discarded, not called.
void ExternalPowerMQTTClient::failSession(const std::string& englishMessage) {
    lastErrorAt = clock_.now();
    keepAliveTimer_.invalidate();
    phaseTimeoutTimer_.invalidate();
    dropConnection();
    outbound_.reset();
    pendingPublishCompletions_.clear();
    activeHandler_ = nullptr;
    const std::string message = localizedString(englishMessage);
    state = MQTTClientState::failed(message);
    // Called last, when the state is already failed and the connection gone, so the handler may
    // call connect() again. Taking it out of the member first means it runs once at most and
    // cannot wipe a handler set by that new call.
    if (auto handler = std::exchange(failureHandler_, nullptr)) handler(message);
}

void ExternalPowerMQTTClient::dropConnection() {
    if (connection_) connection_->cancel();
    connection_.reset();
    // Makes every number captured by earlier callbacks out of date, even when no new connection
    // follows.
    ++generation_;
    waitingPackets_.clear();
    waitingEndOfStream_ = false;
    // Has to be reset here, because finishAdmission returns early for an old generation and would
    // leave the next session's packets stuck.
    admissionInFlight_ = false;
}

}  // namespace zolvat
