/*
 * Runs a real mosquitto broker on loopback with throwaway certificates and accounts, and observes
 * its topics through a separate MQTT client. Starting the broker writes keys, certificates,
 * passwords and configuration into a folder, then spawns the process and waits until its TLS
 * listeners accept; a restart reuses those files and ports. The watcher connects over TLS with the
 * observer account and returns from its constructor once its subscriptions are acknowledged.
 * Incoming packets are handled in the connection's callbacks and recorded in a shared session,
 * whose mutex and condition variable let the test's thread wait for them.
 */
#include "tests/integration/MosquittoBroker.hpp"

#include "core/power/MQTT5PacketEncoder.hpp"
#include "core/power/MQTT5PacketStreamDecoder.hpp"
#include "platform/linux/LinuxTLSConnection.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It is passed on so that spawned programs inherit
// the test's environment.
extern char** environ;

namespace zolvat::testing {

namespace {

// PATH is not consulted, because the sbin folders where a daemon is often installed may be absent
// from it. The first executable match wins.
std::optional<std::filesystem::path> findProgram(const char* name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Makes a failed setup step throw out of start(), whose false result stands for missing programs
// or a failed password tool.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context must name both certificates before the value is parsed: "hash", for example, is
// computed from the subject's public key, so that key has to be set before this is called.
// X509_add_ext stores a copy, which is why the extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

// A P-256 certificate for `commonName`, signed by the issuer (itself when none).
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    X509* certificate = X509_new();
    require(certificate != nullptr, "allocation");
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Starting an hour in the past tolerates small clock differences; the end lies 86400 seconds,
    // one day, ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(certificate, key);
    X509* signer = issuer ? issuer : certificate;
    // With an issuer this becomes a server certificate, valid for localhost by name and by both
    // loopback addresses, so clients may connect with any of the three. Without one it becomes an
    // authority that may sign others.
    if (issuer) {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
        addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    } else {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // Without an issuer key the certificate signs itself.
    require(X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

// Writes the certificate if there is one and otherwise the key. The key is stored without a
// passphrase so that the broker can load it unattended.
void writePEM(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    require(file != nullptr, "file");
    bool ok = certificate ? PEM_write_X509(file, certificate) == 1
                          : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closed before the result is checked, so that a failed write does not leave the file open
    // when require() throws.
    std::fclose(file);
    require(ok, "PEM");
}

// The zeroed address asks for port 0, for which the kernel picks a free port; getsockname then
// reads the choice back. The socket is closed again so that the broker can bind the port itself.
std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    require(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// The loopback address of AF_INET or AF_INET6 at `port`.
struct Loopback {
    // Large enough and suitably aligned for either family; length tells the socket calls how much
    // of it is in use.
    sockaddr_storage address{};
    socklen_t length = 0;

    Loopback(int family, std::uint16_t port) {
        if (family == AF_INET6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            v6.sin6_addr = in6addr_loopback;
            length = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        }
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Whether `port` of the family's loopback can be bound: some sandboxes have no IPv6 loopback.
bool canBind(int family, std::uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    // A system without the address family fails here already, which counts as not bindable.
    if (fd < 0) return false;
    Loopback loopback(family, port);
    bool ok = ::bind(fd, loopback.get(), loopback.length) == 0;
    ::close(fd);
    return ok;
}

// A connection succeeds once something is listening, so this serves as the readiness probe while
// the broker starts up.
bool accepts(int family, std::uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    Loopback loopback(family, port);
    bool ok = ::connect(fd, loopback.get(), loopback.length) == 0;
    ::close(fd);
    return ok;
}

// Runs a program to its end and returns its exit code, or -1 if it could not be started or was
// ended by a signal. The first argument must be a path, since posix_spawn does not search PATH.
int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

MosquittoBroker::MosquittoBroker() = default;

std::uint16_t MosquittoBroker::unusedPort() {
    return freeLoopbackPort();
}

// A stopped process does not act on SIGTERM until it is continued, so without resume() the wait in
// terminate() would hang on a paused broker.
MosquittoBroker::~MosquittoBroker() {
    resume();
    terminate();
}

// Waiting reaps the process and ensures that its ports are released before a restart binds them
// again. Resetting pid_ makes a second call, and pause() or resume() afterwards, do nothing.
void MosquittoBroker::terminate() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

// SIGSTOP freezes the process while the kernel keeps its sockets open, so clients meet silence and
// not a closed connection.
void MosquittoBroker::pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void MosquittoBroker::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Needs an earlier successful start(), which wrote the configuration and set the program path.
// Ports and accounts stay the same, but persistence is off, so retained messages and sessions are
// lost.
void MosquittoBroker::restart() {
    resume();
    terminate();
    launch();
}

// Returns false if the mosquitto programs are missing or a password cannot be stored, which lets a
// caller tell this from a broken setup, where it throws.
bool MosquittoBroker::start() {
    auto broker = findProgram("mosquitto");
    auto passwords = findProgram("mosquitto_passwd");
    if (!broker || !passwords) return false;

    EVP_PKEY* authorityKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    require(authorityKey && serverKey, "keys");
    // The authority signs itself with serial 1, then signs the server certificate with serial 2.
    // Clients therefore need just ca.pem to verify the server.
    X509* authority = makeCertificate(authorityKey, "Zolvat Test Authority", nullptr, nullptr, 1);
    X509* server = makeCertificate(serverKey, "localhost", authority, authorityKey, 2);
    writePEM(folder_ / "ca.pem", authority, nullptr);
    writePEM(folder_ / "server.pem", server, nullptr);
    writePEM(folder_ / "server-key.pem", nullptr, serverKey);
    X509_free(server);
    X509_free(authority);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(authorityKey);

    const auto passwordFile = folder_ / "passwords";
    // The order matters: -c creates the file and overwrites an existing one, so only the first
    // call has it and the second adds the observer to the same file. With -b the password is taken
    // from the command line.
    if (run({passwords->string(), "-c", "-b", passwordFile.string(), username, password}) != 0 ||
        run({passwords->string(), "-b", passwordFile.string(), observerUsername, observerPassword}) != 0) {
        return false;
    }
    if (accessRules_) writeTextFile(folder_ / "acl", *accessRules_);

    port_ = freeLoopbackPort();
    plainPort_ = freeLoopbackPort();
    // Tested on the chosen port before the broker occupies it. The answer is kept because it
    // decides both whether the ::1 listener is configured and whether launch() waits for it.
    listensOnIPv6_ = canBind(AF_INET6, port_);
    // Each listener carries its own certificate settings.
    auto listener = [&](const std::string& address) {
        // Both TLS listeners use the same port number and differ in the address alone.
        return "listener " + std::to_string(port_) + " " + address + "\n"
               "cafile " + (folder_ / "ca.pem").string() + "\n"
               "certfile " + (folder_ / "server.pem").string() + "\n"
               "keyfile " + (folder_ / "server-key.pem").string() + "\n";
    };
    // With per_listener_settings false, the accounts and access rules hold for all listeners, the
    // plain one included. Certificate options belong to the listener line before them, so the last
    // listener, which has none, speaks MQTT without TLS.
    writeTextFile(folder_ / "mosquitto.conf",
                  "per_listener_settings false\n"
                  "allow_anonymous false\n"
                  "password_file " + passwordFile.string() + "\n"
                  "persistence false\n" +
                  (accessRules_ ? "acl_file " + (folder_ / "acl").string() + "\n" : std::string()) +
                  // As root the broker would drop to its own user, who cannot read this folder.
                  std::string(::geteuid() == 0 ? "user root\n" : "") +
                  "log_dest none\n" + listener("127.0.0.1") + (listensOnIPv6_ ? listener("::1") : std::string()) +
                  "listener " + std::to_string(plainPort_) + " 127.0.0.1\n");
    program_ = *broker;
    launch();
    return true;
}

// Shared by start() and restart(): spawns the broker from the files on disk and returns once it
// accepts connections.
void MosquittoBroker::launch() {
    const std::string config = (folder_ / "mosquitto.conf").string();
    std::vector<char*> argv{const_cast<char*>(program_.c_str()), const_cast<char*>("-c"), const_cast<char*>(config.c_str()),
                            nullptr};
    // Its warnings (running as root, say) are not the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // After a failed spawn the contents of pid_ are unspecified; -1 keeps the destructor from
        // signalling some other process.
        pid_ = -1;
        throw std::runtime_error("mosquitto could not be started");
    }
    // Up to 400 tries with 25 ms between them, about 10 seconds. The listeners may open one after
    // the other, so IPv6 is waited for too when it is configured. On a timeout pid_ stays set, so
    // that terminate() can still end the process.
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (accepts(AF_INET, port_) && (!listensOnIPv6_ || accepts(AF_INET6, port_))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("mosquitto did not start listening");
}

namespace {
// A monotonic time with an arbitrary origin: good for order and differences between publications,
// not as a time of day.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Lives as long as the connection's reports may arrive: they hold it.
struct BrokerTopicWatcher::Session : std::enable_shared_from_this<Session> {
    // Guards the publications, the counters and the two flags, which the callbacks write and the
    // test's thread reads. The topics and the connection pointer are set before the connection
    // starts and do not change afterwards.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Publication> publications;
    // Acknowledgements are counted and not matched by identifier, so a waiter compares this with
    // the number of topics it asked for.
    std::size_t grantedSubscriptions = 0;
    std::size_t acknowledgedPublications = 0;
    bool connected = false;
    bool failed = false;
    MQTT5PacketStreamDecoder decoder;
    platform::NetworkConnection* connection = nullptr;  // the watcher's, which outlives every report
    std::vector<std::string> topics;

    // One receive is outstanding at a time, as handle() asks for the next when it is done. The
    // captured shared pointer keeps the session alive while the callback is pending.
    void receiveNext() {
        connection->receive(1, 8192, [self = shared_from_this()](Bytes data, bool isComplete, std::optional<std::string> error) {
            self->handle(data, isComplete || error.has_value());
        });
    }

    // A piece of data may complete no packet, one or several. Packets that arrive together with
    // the end of the stream are still processed before the failure is recorded.
    void handle(const Bytes& data, bool ended) {
        std::vector<MQTT5InboundPacket> packets;
        try {
            packets = decoder.append(data);
        } catch (const std::exception&) {
            // Malformed data is treated like a closed connection: no packets are taken from it and
            // receiving stops.
            ended = true;
        }
        for (const auto& packet : packets) {
            if (packet.as<MQTT5InboundPacket::connAck>()) {
                {
                    std::lock_guard guard(lock);
                    connected = true;
                }
                // Subscriptions wait for the broker's CONNACK. MQTT does not allow packet
                // identifier 0, so the first topic gets 1, the second 2.
                for (std::size_t i = 0; i < topics.size(); ++i) {
                    connection->send(MQTT5PacketEncoder::subscribe(topics[i], static_cast<std::uint16_t>(i + 1)), nullptr);
                }
            } else if (packet.as<MQTT5InboundPacket::subAck>()) {
                std::lock_guard guard(lock);
                ++grantedSubscriptions;
            } else if (packet.as<MQTT5InboundPacket::pubAck>()) {
                std::lock_guard guard(lock);
                ++acknowledgedPublications;
            } else if (const auto* publish = packet.as<MQTT5InboundPacket::publish>()) {
                {
                    std::lock_guard guard(lock);
                    publications.push_back({publish->_0.topic, stringFromBytes(publish->_0.payload), publish->_0.retained,
                                            steadySeconds()});
                }
                // Unacknowledged deliveries count against the number a broker may have in flight,
                // so without this it would eventually stop sending.
                connection->send(MQTT5PacketEncoder::publishAcknowledgement(publish->_0.packetIdentifier, 0), nullptr);
            }
        }
        // Without a new receive no callback holds the session any longer, so it can be released
        // along with the watcher.
        if (ended) {
            std::lock_guard guard(lock);
            failed = true;
        } else {
            receiveNext();
        }
        // One wake-up covers the whole batch; waiters check their own condition again.
        changed.notify_all();
    }
};

BrokerTopicWatcher::BrokerTopicWatcher(const MosquittoBroker& broker, const std::vector<std::string>& topics)
    : session_(std::make_shared<Session>()) {
    // The counter gives each watcher its own client identifier, "observer-1" first, since a broker
    // disconnects a client when another connects under the same identifier. It is a plain integer,
    // so watchers must be created from one thread at a time.
    static std::uint64_t watchers = 0;
    platform::LinuxTLSConnectionFactory network(broker.certificateAuthority());
    session_->topics = topics;
    // The name has to match the server certificate, which lists localhost among its alternative
    // names.
    connection_ = network.makeTLSConnection("localhost", broker.port(), platform::TLSProtocolVersion::tls12);
    // Set before start(), because the state handler and receiveNext() use this pointer as soon as
    // the connection is ready.
    session_->connection = connection_.get();
    const std::string clientIdentifier = "observer-" + std::to_string(++watchers);
    // A weak pointer, so the handler stored in the connection does not keep the session alive; a
    // report that comes after the session is gone is ignored.
    connection_->setStateUpdateHandler(
        [weak = std::weak_ptr<Session>(session_), clientIdentifier](const platform::NetworkConnectionState& report) {
            auto self = weak.lock();
            if (!self) return;
            if (report.kind == platform::NetworkConnectionStateKind::ready) {
                // CONNECT must be the first MQTT packet on the connection, so it is sent as soon
                // as TLS is ready and before the first receive is requested.
                self->connection->send(
                    MQTT5PacketEncoder::connect({clientIdentifier, MosquittoBroker::observerUsername,
                                                 bytesFromString(MosquittoBroker::observerPassword), 60, 8192, std::nullopt}),
                    nullptr);
                self->receiveNext();
            } else if (report.kind == platform::NetworkConnectionStateKind::failed) {
                std::lock_guard guard(self->lock);
                self->failed = true;
                self->changed.notify_all();
            }
        });
    connection_->start();
    std::unique_lock guard(session_->lock);
    // The condition is checked before sleeping, so an acknowledgement that arrived before this
    // line is not missed. Failure also ends the wait, hence the separate test of it afterwards.
    // With no topics, being connected is enough.
    if (!session_->changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return session_->failed || (session_->connected && session_->grantedSubscriptions == topics.size());
        }) ||
        session_->failed) {
        throw std::runtime_error("the observer could not subscribe");
    }
}

// The connection goes first: its end joins the thread its reports come from.
BrokerTopicWatcher::~BrokerTopicWatcher() = default;

// Returns once the broker has acknowledged the message. The lock is held from reading the counter
// until the wait begins, so the acknowledgement cannot be counted in between and missed.
void BrokerTopicWatcher::publish(const std::string& topic, const std::string& payload,
                                 std::uint32_t messageExpirySeconds) {
    std::unique_lock guard(session_->lock);
    const std::size_t before = session_->acknowledgedPublications;
    // Identifiers start at 100 and follow the acknowledgement count, 101 for the second message,
    // which keeps them apart from the small ones used for subscriptions.
    connection_->send(MQTT5PacketEncoder::publish(topic, static_cast<std::uint16_t>(100 + before), bytesFromString(payload),
                                                  false, messageExpirySeconds),
                      nullptr);
    if (!session_->changed.wait_for(guard, std::chrono::seconds(10),
                                    [&] { return session_->acknowledgedPublications > before; })) {
        throw std::runtime_error("the broker did not acknowledge the publication");
    }
}

// Returns a copy, so the caller can go through it while further messages arrive.
std::vector<BrokerTopicWatcher::Publication> BrokerTopicWatcher::publications() {
    std::lock_guard guard(session_->lock);
    return session_->publications;
}

// Also considers publications that arrived before the call, so a message that came early is still
// found. The condition runs with the lock held and must not call back into this watcher, which
// would deadlock. After the timeout the result is empty.
std::optional<BrokerTopicWatcher::Publication> BrokerTopicWatcher::waitFor(
    const std::function<bool(const Publication&)>& condition, double timeoutSeconds) {
    std::unique_lock guard(session_->lock);
    std::optional<Publication> found;
    session_->changed.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), [&] {
        for (const auto& publication : session_->publications) {
            // The loop does not stop at the first match, so of several matching publications the
            // latest is returned.
            if (condition(publication)) found = publication;
        }
        return found.has_value();
    });
    return found;
}

}  // namespace zolvat::testing
