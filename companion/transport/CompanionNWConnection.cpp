#include "companion/transport/CompanionNWConnection.hpp"

#include <mutex>

namespace zolvat {

namespace {

using ConnectionCase = ZolvatCompanionConnectionError::Case;

std::string_view caseName(ConnectionCase kind) {
    switch (kind) {
        case ConnectionCase::failed: return "failed";
        case ConnectionCase::cancelled: return "cancelled";
        case ConnectionCase::timedOut: return "timedOut";
        case ConnectionCase::closed: return "closed";
        case ConnectionCase::truncated: return "truncated";
    }
    return "unknown";
}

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

    bool resume(Outcome outcome) {
        Continuation continuation;
        {
            std::lock_guard lock(lock_);
            if (!continuation_) return false;
            continuation = std::move(continuation_);
            continuation_ = nullptr;
        }
        timeout_.invalidate();
        continuation(std::move(outcome));
        return true;
    }

    Timer timeout_;

private:
    std::mutex lock_;
    Continuation continuation_;
};

using ZolvatCompanionStartGate = ZolvatCompanionGate<std::exception_ptr>;
struct DataOutcome {
    Bytes data;
    std::exception_ptr error;
};
using ZolvatCompanionDataGate = ZolvatCompanionGate<DataOutcome>;

// Arms the 15-second time-out of a gate. The timer keeps the gate alive until one of the two
// completes it; a time-out that completes the wait also cancels the network connection, which is
// then finished.
template <class Gate, class Outcome>
void armTimeout(MainLoop& loop, const std::shared_ptr<Gate>& gate,
                const std::shared_ptr<platform::NetworkConnection>& connection, Outcome timedOut) {
    gate->timeout_ = loop.scheduleTimer(ZolvatCompanionConnection::timeoutSeconds, false,
                                        [keeper = gate, connection, timedOut] {
                                            if (keeper->resume(timedOut)) connection->cancel();
                                        });
}

}  // namespace

ZolvatCompanionConnectionError::ZolvatCompanionConnectionError(Case kind, std::string description)
    : Error(kind == Case::failed ? description : "ZolvatCompanionConnectionError." + std::string(caseName(kind))),
      kind_(kind),
      description_(std::move(description)) {}

ZolvatCompanionConnection::ZolvatCompanionConnection(std::shared_ptr<platform::NetworkConnection> connection,
                                                     MainLoop& loop)
    : connection_(std::move(connection)), loop_(loop) {}

std::shared_ptr<ZolvatCompanionConnection> ZolvatCompanionConnection::make(
    std::shared_ptr<platform::NetworkConnection> connection, MainLoop& loop) {
    return std::shared_ptr<ZolvatCompanionConnection>(new ZolvatCompanionConnection(std::move(connection), loop));
}

void ZolvatCompanionConnection::start(Completion completion) {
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
    connection_->setStateUpdateHandler([&loop, weakGate = std::weak_ptr(gate)](const platform::NetworkConnectionState& state) {
        std::exception_ptr outcome;
        switch (state.kind) {
            case platform::NetworkConnectionStateKind::ready: break;
            case platform::NetworkConnectionStateKind::failed:
                outcome = connectionError(ConnectionCase::failed, state.errorDescription);
                break;
            case platform::NetworkConnectionStateKind::cancelled: outcome = connectionError(ConnectionCase::cancelled); break;
            default: return;
        }
        loop.post([weakGate, outcome] {
            if (auto gate = weakGate.lock()) gate->resume(outcome);
        });
    });
    armTimeout(loop_, gate, connection_, connectionError(ConnectionCase::timedOut));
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
    armTimeout(loop_, gate, connection_, connectionError(ConnectionCase::timedOut));
    MainLoop& loop = loop_;
    connection_->send(std::move(buffer), [&loop, gate](std::optional<std::string> error) {
        loop.post([gate, error] {
            gate->resume(error ? connectionError(ConnectionCase::failed, *error) : nullptr);
        });
    });
}

void ZolvatCompanionConnection::receiveMessage(MessageCompletion completion) {
    receiveExactly(ZolvatCompanionWireCodec::prefixByteCount,
                   [self = shared_from_this(), completion](Bytes prefix, std::exception_ptr error) {
                       if (error) return completion(std::nullopt, error);
                       std::size_t frameSize = 0;
                       try {
                           frameSize = ZolvatCompanionWireCodec::frameLength(prefix);
                       } catch (...) {
                           return completion(std::nullopt, std::current_exception());
                       }
                       self->receiveExactly(frameSize - prefix.size(), [prefix, completion](Bytes rest, std::exception_ptr error) {
                           if (error) return completion(std::nullopt, error);
                           Bytes frame = prefix;
                           frame.insert(frame.end(), rest.begin(), rest.end());
                           std::optional<ZolvatCompanionWireMessage> message;
                           try {
                               message = ZolvatCompanionWireCodec::decodeFrame(frame);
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
    receiveRest(count, std::make_shared<Bytes>(), std::move(completion));
}

void ZolvatCompanionConnection::receiveRest(std::size_t count, std::shared_ptr<Bytes> buffer, BytesCompletion completion) {
    auto gate = std::make_shared<ZolvatCompanionDataGate>(
        [self = shared_from_this(), count, buffer, completion](DataOutcome outcome) {
            if (outcome.error) return completion({}, outcome.error);
            buffer->insert(buffer->end(), outcome.data.begin(), outcome.data.end());
            if (buffer->size() >= count) return completion(std::move(*buffer), nullptr);
            self->receiveRest(count, buffer, completion);
        });
    armTimeout(loop_, gate, connection_, DataOutcome{{}, connectionError(ConnectionCase::timedOut)});
    MainLoop& loop = loop_;
    connection_->receive(1, count - buffer->size(),
                         [&loop, gate](Bytes data, bool isComplete, std::optional<std::string> error) {
                             DataOutcome outcome;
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
    if (messages.empty() || messages.size() > ZolvatCompanionConnection::maximumBatchMessages) {
        completion(connectionError(ConnectionCase::truncated));
        return;
    }
    std::vector<ZolvatCompanionWireMessage> packets;
    try {
        for (const auto& message : messages) {
            packets.push_back({channel_.seal(message, issuedAtMilliseconds, packetLifetimeMilliseconds)});
        }
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    connection_->send(packets, std::move(completion));
}

}  // namespace zolvat
