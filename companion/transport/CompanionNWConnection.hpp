#pragma once

// One network connection as the companion protocol uses it: start and wait until ready, send one
// or a batch of wire messages as frames, receive exactly one wire message, cancel. Starts and sends
// are bounded by 15 seconds, and so is a read once its first byte has come; waiting for that byte
// is not, so that a quiet peer of an open session may stay quiet. A deadline bounds every wait of a
// peer that has yet to prove who it is. Every outcome of the network becomes a result or one error.
//
// Operations complete through callbacks, always on the main loop's thread: the network reports
// on its own threads and each report hops to the loop, where a one-shot gate lets the first of
// the report and the time-out complete the wait and makes the other one a no-op.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/MainLoop.hpp"
#include "companion/ZolvatCompanionMessage.hpp"
#include "companion/ZolvatCompanionOutboundChannel.hpp"
#include "companion/ZolvatCompanionWireMessage.hpp"
#include "platform/NetworkConnection.hpp"

namespace zolvat {

class ZolvatCompanionConnectionError : public CaseError<ZolvatCompanionConnectionError> {
public:
    ZOLVAT_ERROR_CASES(failed, cancelled, timedOut, closed, truncated)
    static constexpr std::string_view textPrefix = "ZolvatCompanionConnectionError.";

    explicit ZolvatCompanionConnectionError(Case kind, std::string description = {});
    // failed only: the network's description of the failure.
    const std::string& description() const { return description_; }
    bool operator==(const ZolvatCompanionConnectionError&) const = default;

private:
    std::string description_;
};

class ZolvatCompanionConnection : public std::enable_shared_from_this<ZolvatCompanionConnection> {
public:
    static constexpr double timeoutSeconds = 15;
    static constexpr std::size_t maximumBatchMessages = 16;

    // An error or nothing.
    using Completion = std::function<void(std::exception_ptr)>;
    using BytesCompletion = std::function<void(Bytes, std::exception_ptr)>;
    using MessageCompletion = std::function<void(std::optional<ZolvatCompanionWireMessage>, std::exception_ptr)>;

    // Wraps a connection that is not started yet; `loop` runs the completions and time-outs and
    // must outlive the connection.
    static std::shared_ptr<ZolvatCompanionConnection> make(std::shared_ptr<platform::NetworkConnection> connection,
                                                           MainLoop& loop);

    // Bounds the waits that begin from now on: none of them lasts past `secondsFromNow` (timedOut,
    // and the connection is cancelled). Waits already under way keep their own bounds.
    void setDeadline(double secondsFromNow);
    void clearDeadline();

    // Only the first call starts the network connection and waits for ready (failed, cancelled,
    // timedOut); later calls complete at once without error.
    void start(Completion completion);
    void send(const ZolvatCompanionWireMessage& message, Completion completion);
    // 1 to 16 messages, as one write in order; truncated otherwise, and nothing is written.
    void send(const std::vector<ZolvatCompanionWireMessage>& messages, Completion completion);
    // Reads the 4-byte prefix, then exactly the rest of the frame; never a byte of the next one.
    // The whole frame counts as one read.
    void receiveMessage(MessageCompletion completion);
    // Nothing for a count below 1; else failed, closed, truncated or timedOut: the first byte may
    // take as long as the deadline allows, the rest must follow within timeoutSeconds of it.
    // Receives must not overlap each other.
    void receiveExactly(std::size_t count, BytesCompletion completion);
    void cancel();

    bool started() const { return started_; }

private:
    // The bytes of one read so far, and when it must be done (continuous seconds; none until the
    // first byte has come).
    struct PartialRead {
        Bytes bytes;
        std::optional<double> expiresAt;
    };

    ZolvatCompanionConnection(std::shared_ptr<platform::NetworkConnection> connection, MainLoop& loop);
    double now() const;
    // Seconds left of the nearer of the deadline and `expiresAt`; none when neither is set.
    std::optional<double> timeLeft(std::optional<double> expiresAt) const;
    // Receives until the read holds `count` bytes.
    void receiveInto(std::size_t count, std::shared_ptr<PartialRead> read, Completion completion);

    std::shared_ptr<platform::NetworkConnection> connection_;
    MainLoop& loop_;
    bool started_ = false;
    std::optional<double> deadline_;  // continuous seconds
};

// Seals application messages for an open session and sends them as encrypted packets.
class ZolvatCompanionEncryptedWriter {
public:
    static constexpr std::int64_t packetLifetimeMilliseconds = 30000;

    ZolvatCompanionEncryptedWriter(std::shared_ptr<ZolvatCompanionConnection> connection,
                                   ZolvatCompanionOutboundChannel channel);

    void send(const ZolvatCompanionMessage& message, std::int64_t issuedAtMilliseconds,
              ZolvatCompanionConnection::Completion completion);
    // truncated for 0 or more than 16 messages; a sealing error completes at once, after the
    // messages sealed before it have used their sequence numbers, and nothing is sent.
    void send(const std::vector<ZolvatCompanionMessage>& messages, std::int64_t issuedAtMilliseconds,
              ZolvatCompanionConnection::Completion completion);

    const ZolvatCompanionConnection& connection() const { return *connection_; }
    const ZolvatCompanionOutboundChannel& channel() const { return channel_; }

private:
    std::shared_ptr<ZolvatCompanionConnection> connection_;
    ZolvatCompanionOutboundChannel channel_;
};

}  // namespace zolvat
