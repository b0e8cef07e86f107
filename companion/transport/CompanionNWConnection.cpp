/*
 * Drives a callback-based network connection from the main loop and gives each wait exactly one
 * result. Start, send and receive each make a gate, arm its time-out if there is a limit, and only
 * then hand the operation to the network; the report is posted to the loop and resumes the gate. A
 * receive repeats this until its buffer is full, and a message is read as two such receives into
 * one buffer. The writer at the end seals application messages into packets and passes them to the
 * same batch send.
 */
#include "companion/transport/CompanionNWConnection.hpp"

#include <mutex>

namespace zolvat {

namespace {

using ConnectionCase = ZolvatCompanionConnectionError::Case;

// Errors travel to completions as exception pointers instead of being thrown, since the waits
// finish long after the call that began them has returned.
std::exception_ptr connectionError(ConnectionCase kind, std::string description = {}) {
    return std::make_exception_ptr(ZolvatCompanionConnectionError(kind, std::move(description)));
}

// One wait: whichever of the network's report and the time-out comes first completes it. The
// lock guards only the taking of the continuation, which is then completed outside it.
template <class Outcome>
class ZolvatCompanionGate {
public:
    using Continuation = std::function<void(Outcome)>;
    explicit ZolvatCompanionGate(Continuation continuation) : continuation_(std::move(continuation)) {}

    // Returns true only to the call that completed the wait, which is how a time-out knows whether
    // it may cancel the connection.
    bool resume(Outcome outcome) {
        Continuation continuation;
        {
            std::lock_guard lock(lock_);
            if (!continuation_) return false;
            continuation = std::move(continuation_);
            // A moved-from std::function has no specified content, so it is cleared explicitly;
            // empty is the mark of a finished wait.
            continuation_ = nullptr;
        }
        timeout_.invalidate();
        continuation(std::move(outcome));
        return true;
    }

    // Set by armTimeout and not covered by the lock. Each operation arms it before the network is
    // asked to do anything, so no report can arrive ahead of the timer.
    Timer timeout_;

private:
    std::mutex lock_;
    Continuation continuation_;
};

using ZolvatCompanionStartGate = ZolvatCompanionGate<std::exception_ptr>;
// Either an error or at least one byte of data; receiveInto never builds one with neither.
struct DataOutcome {
    Bytes data;
    std::exception_ptr error;
};
using ZolvatCompanionDataGate = ZolvatCompanionGate<DataOutcome>;

// Arms the time-out of a gate, when the wait has one. The timer keeps the gate alive until one of
// the two completes it; a time-out that completes the wait also cancels the network connection,
// which is then finished.
template <class Gate, class Outcome>
void armTimeout(MainLoop& loop, const std::shared_ptr<Gate>& gate, std::optional<double> seconds,
                const std::shared_ptr<platform::NetworkConnection>& connection, Outcome timedOut) {
    // No limit means no timer, as when waiting for the first byte of a read without a deadline.
    if (!seconds) return;
    gate->timeout_ = loop.scheduleTimer(Seconds(*seconds), TimerRepeat::once, [keeper = gate, connection, timedOut] {
        if (keeper->resume(timedOut)) connection->cancel();
    });
}

}  // namespace

ZolvatCompanionConnectionError::ZolvatCompanionConnectionError(Case kind, std::string description)
    : CaseError(kind, kind == Case::failed ? description : caseText(kind)),
      description_(std::move(description)) {}

ZolvatCompanionConnection::ZolvatCompanionConnection(std::shared_ptr<platform::NetworkConnection> connection,
                                                     MainLoop& loop)
    : connection_(std::move(connection)), loop_(loop) {}

std::shared_ptr<ZolvatCompanionConnection> ZolvatCompanionConnection::make(
    std::shared_ptr<platform::NetworkConnection> connection, MainLoop& loop) {
    // The constructor is private, out of reach of std::make_shared. Shared ownership is required
    // because the operations call shared_from_this.
    return std::shared_ptr<ZolvatCompanionConnection>(new ZolvatCompanionConnection(std::move(connection), loop));
}

// The deadline and a read's expiry are both points on this clock, so they can be compared
// directly.
double ZolvatCompanionConnection::now() const { return loop_.clock().continuousSeconds(); }

void ZolvatCompanionConnection::setDeadline(double secondsFromNow) { deadline_ = now() + secondsFromNow; }

void ZolvatCompanionConnection::clearDeadline() { deadline_.reset(); }

// Worked out once, when a wait begins, which is why a later deadline does not touch it. At time
// 100 with a deadline of 110 and an expiry of 115, 10 seconds are left; without the deadline, 15.
// The result is negative once the limit has passed.
std::optional<double> ZolvatCompanionConnection::timeLeft(std::optional<double> expiresAt) const {
    std::optional<double> limit = deadline_;
    if (expiresAt && (!limit || *expiresAt < *limit)) limit = expiresAt;
    if (!limit) return std::nullopt;
    return *limit - now();
}

void ZolvatCompanionConnection::start(Completion completion) {
    // A second call is answered even while the first is still waiting, so its success does not
    // mean the connection is ready.
    if (started_) {
        completion(nullptr);
        return;
    }
    started_ = true;
    // The gate holds the completion, and through it whatever the caller keeps alive; the state
    // handler stays installed and finds the gate empty after the wait.
    auto gate = std::make_shared<ZolvatCompanionStartGate>([self = shared_from_this(), completion](std::exception_ptr error) {
        completion(error);
    });
    MainLoop& loop = loop_;
    // The handler outlives the wait, so it captures the loop and a weak gate but not this object.
    // A strong gate would tie the network connection to its own owner in a cycle through the
    // unfinished completion.
    connection_->setStateUpdateHandler([&loop, weakGate = std::weak_ptr(gate)](const platform::NetworkConnectionState& state) {
        std::exception_ptr outcome;
        switch (state.kind) {
            // Leaves the outcome null, which stands for success.
            case platform::NetworkConnectionStateKind::ready: break;
            case platform::NetworkConnectionStateKind::failed:
                outcome = connectionError(ConnectionCase::failed, state.errorDescription);
                break;
            case platform::NetworkConnectionStateKind::cancelled: outcome = connectionError(ConnectionCase::cancelled); break;
            // Other states are only steps on the way and leave the wait running.
            default: return;
        }
        loop.post([weakGate, outcome] {
            if (auto gate = weakGate.lock()) gate->resume(outcome);
        });
    });
    // Passing an expiry means there is always a limit here, and so always a timer. That matters
    // because the timer holds the strong reference that keeps the gate alive after this function
    // returns.
    armTimeout(loop_, gate, timeLeft(now() + timeoutSeconds), connection_, connectionError(ConnectionCase::timedOut));
    connection_->start();
}

void ZolvatCompanionConnection::send(const ZolvatCompanionWireMessage& message, Completion completion) {
    send(std::vector<ZolvatCompanionWireMessage>{message}, std::move(completion));
}

void ZolvatCompanionConnection::send(const std::vector<ZolvatCompanionWireMessage>& messages, Completion completion) {
    if (messages.empty() || messages.size() > maximumBatchMessages) {
        completion(connectionError(ConnectionCase::truncated));
        return;
    }
    // The whole batch is encoded before anything is written, so a message that fails to encode
    // keeps the earlier ones from going out too.
    Bytes buffer;
    try {
        for (const auto& message : messages) {
            Bytes frame = ZolvatCompanionWireCodec::encodeFrame(message);
            buffer.insert(buffer.end(), frame.begin(), frame.end());
        }
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    auto gate = std::make_shared<ZolvatCompanionStartGate>([self = shared_from_this(), completion](std::exception_ptr error) {
        completion(error);
    });
    armTimeout(loop_, gate, timeLeft(now() + timeoutSeconds), connection_, connectionError(ConnectionCase::timedOut));
    MainLoop& loop = loop_;
    // If the time-out came first, this late report finds the gate empty and changes nothing.
    connection_->send(std::move(buffer), [&loop, gate](std::optional<std::string> error) {
        loop.post([gate, error] {
            gate->resume(error ? connectionError(ConnectionCase::failed, *error) : nullptr);
        });
    });
}

void ZolvatCompanionConnection::receiveMessage(MessageCompletion completion) {
    // The prefix and the rest share one read, so one time limit covers the whole frame.
    auto frame = std::make_shared<PartialRead>();
    receiveInto(ZolvatCompanionWireCodec::prefixByteCount, frame,
                [self = shared_from_this(), frame, completion](std::exception_ptr error) {
                    if (error) return completion(std::nullopt, error);
                    std::size_t frameSize = 0;
                    try {
                        // A declared length out of range ends the read before any of the body is
                        // requested.
                        frameSize = ZolvatCompanionWireCodec::frameLength(frame->bytes);
                    } catch (...) {
                        return completion(std::nullopt, std::current_exception());
                    }
                    // The count is the total for the shared buffer, prefix included. With a frame
                    // size of 304 and 4 bytes already held, 300 more are requested, and the expiry
                    // set by the prefix's first bytes still applies.
                    self->receiveInto(frameSize, frame, [frame, completion](std::exception_ptr error) {
                        if (error) return completion(std::nullopt, error);
                        std::optional<ZolvatCompanionWireMessage> message;
                        try {
                            message = ZolvatCompanionWireCodec::decodeFrame(frame->bytes);
                        } catch (...) {
                            return completion(std::nullopt, std::current_exception());
                        }
                        completion(std::move(message), nullptr);
                    });
                });
}

void ZolvatCompanionConnection::receiveExactly(std::size_t count, BytesCompletion completion) {
    if (count < 1) {
        completion({}, nullptr);
        return;
    }
    auto read = std::make_shared<PartialRead>();
    receiveInto(count, read, [read, completion](std::exception_ptr error) {
        if (error) return completion({}, error);
        completion(std::move(read->bytes), nullptr);
    });
}

// Works as a loop through callbacks: each round has its own gate, appends what came and calls this
// again until enough is held. For 304 bytes with 4 held, a chunk of 100 leads to a next request
// for at most 200.
void ZolvatCompanionConnection::receiveInto(std::size_t count, std::shared_ptr<PartialRead> read, Completion completion) {
    if (read->bytes.size() >= count) return completion(nullptr);
    auto gate = std::make_shared<ZolvatCompanionDataGate>(
        [self = shared_from_this(), count, read, completion](DataOutcome outcome) {
            if (outcome.error) return completion(outcome.error);
            // Set once and never extended, so a peer sending a byte at a time cannot stretch the
            // read. With the first bytes at time 50 the read must end by 65, and a chunk at 60
            // leaves 5 seconds.
            if (!read->expiresAt) read->expiresAt = self->now() + timeoutSeconds;
            read->bytes.insert(read->bytes.end(), outcome.data.begin(), outcome.data.end());
            self->receiveInto(count, read, completion);
        });
    armTimeout(loop_, gate, timeLeft(read->expiresAt), connection_, DataOutcome{{}, connectionError(ConnectionCase::timedOut)});
    MainLoop& loop = loop_;
    // At least one byte, at most what is still missing, so bytes of a following frame stay with
    // the network connection.
    connection_->receive(1, count - read->bytes.size(),
                         [&loop, gate](Bytes data, bool isComplete, std::optional<std::string> error) {
                             DataOutcome outcome;
                             // An error wins over data that comes with it. Data in turn wins over
                             // the end of the stream, so last bytes arriving together with the end
                             // are still used.
                             if (error) {
                                 outcome.error = connectionError(ConnectionCase::failed, *error);
                             } else if (!data.empty()) {
                                 outcome.data = std::move(data);
                             } else {
                                 outcome.error = connectionError(isComplete ? ConnectionCase::closed : ConnectionCase::truncated);
                             }
                             loop.post([gate, outcome = std::move(outcome)]() mutable { gate->resume(std::move(outcome)); });
                         });
}

// Completes no gate itself; pending waits end through what the network then reports or through
// their time-outs.
void ZolvatCompanionConnection::cancel() { connection_->cancel(); }

// ---- Writer ----

ZolvatCompanionEncryptedWriter::ZolvatCompanionEncryptedWriter(std::shared_ptr<ZolvatCompanionConnection> connection,
                                                               ZolvatCompanionOutboundChannel channel)
    : connection_(std::move(connection)), channel_(std::move(channel)) {}

void ZolvatCompanionEncryptedWriter::send(const ZolvatCompanionMessage& message, std::int64_t issuedAtMilliseconds,
                                          ZolvatCompanionConnection::Completion completion) {
    send(std::vector<ZolvatCompanionMessage>{message}, issuedAtMilliseconds, std::move(completion));
}

void ZolvatCompanionEncryptedWriter::send(const std::vector<ZolvatCompanionMessage>& messages,
                                          std::int64_t issuedAtMilliseconds,
                                          ZolvatCompanionConnection::Completion completion) {
    // The connection has the same limit, but testing it here first means a batch it would refuse
    // uses up no sequence numbers.
    if (messages.empty() || messages.size() > ZolvatCompanionConnection::maximumBatchMessages) {
        completion(connectionError(ConnectionCase::truncated));
        return;
    }
    std::vector<ZolvatCompanionWireMessage> packets;
    try {
        for (const auto& message : messages) {
            // Sealed in the order given, each packet with the same issue time and a lifetime of 30
            // seconds.
            packets.push_back({channel_.seal(message, issuedAtMilliseconds, packetLifetimeMilliseconds)});
        }
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    // The sequence numbers are spent by now, whether or not the write succeeds.
    connection_->send(packets, std::move(completion));
}

}  // namespace zolvat
