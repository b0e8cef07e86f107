/*
 * Serves bridge connections one after another on a single thread, so a slow responder holds up the
 * next peer. Each connection passes the optional peer check, then has one request read, recorded
 * and given to the responder, whose reply goes out under the request's own identifiers. The
 * records are shared with the test's thread under one mutex and handed out as copies.
 */
#include "tests/support/bridge/TestBridgeServer.hpp"

#include "base/Files.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "core/mcp/ZolvatMCPUnixSocketConnection.hpp"

namespace zolvat::testing {

TestBridgeServer::TestBridgeServer(const std::filesystem::path& socketURL, Responder responder, const Clock& clock,
                                   std::optional<PeerCheck> peerCheck)
    : listener_(socketURL), responder_(std::move(responder)), clock_(clock), peerCheck_(std::move(peerCheck)) {
    // Started in the body, when the members serve() uses are all initialised.
    thread_ = std::thread([this] { serve(); });
}

TestBridgeServer::~TestBridgeServer() {
    // Closing comes first: it makes the accept in serve() throw, which ends the loop. Without it
    // the join would wait forever.
    listener_.close();
    thread_.join();
}

std::vector<ZolvatMCPBridgeRequest> TestBridgeServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<std::string> TestBridgeServer::peerChecks() const {
    std::lock_guard guard(lock_);
    return peerChecks_;
}

void TestBridgeServer::serve() {
    for (;;) {
        // Declared inside the loop, so each pass closes its connection, also when it ends early
        // through continue.
        Files::FileDescriptor connection;
        try {
            connection = Files::FileDescriptor(listener_.accept());
        } catch (const ZolvatMCPUnixSocketEndpointError&) {
            return;  // closed
        }
        try {
            if (peerCheck_) {
                ZolvatMCPUnixPeerAuthenticator(peerCheck_->codeIdentity)
                    .authenticate(connection.get(), peerCheck_->expectedExecutable, peerCheck_->signingIdentifier);
                std::lock_guard guard(lock_);
                peerChecks_.emplace_back("accepted");
            }
        } catch (const ZolvatMCPUnixPeerAuthenticationError& error) {
            std::lock_guard guard(lock_);
            peerChecks_.emplace_back(error.caseName());
            // A refused peer is dropped before its request is read, so requests() does not list
            // it.
            continue;
        }
        try {
            ZolvatMCPBridgeRequest request = ZolvatMCPUnixSocketConnection::readRequest(connection.get());
            {
                // Recorded before the answer goes out, so a client that has its answer finds its
                // request in requests(). The lock is released before the responder runs.
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            std::optional<Reply> reply = responder_(request);
            if (!reply) continue;
            ZolvatMCPBridgeResponse response;
            response.requestID = request.requestID;
            response.clientInstanceID = request.clientInstanceID;
            response.nonce = request.nonce;
            response.serverInstanceID = reply->serverInstanceID.value_or(serverInstanceID_);
            // The offset shifts the time stamp against the clock: -6000 makes the answer look six
            // seconds old.
            response.respondedAtMilliseconds =
                ZolvatMCPBridgeProtocol::milliseconds(clock_.now()) + reply->respondedAtOffsetMilliseconds;
            response.result = reply->result;
            ZolvatMCPUnixSocketConnection::writeResponse(response, connection.get());
        } catch (const std::exception&) {
            // A peer that sends no valid request gets no answer.
        }
    }
}

}  // namespace zolvat::testing
