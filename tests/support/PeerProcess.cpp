/*
 * Gives tests a second process at the other end of a unix-domain socket, optionally under another
 * user or running another program. The listener has to exist first, since the child connects to it
 * by name; the kernel queues that connection, so accept() can come after the PeerProcess is
 * constructed. A pipe between parent and child tells the constructor whether the setup steps
 * succeeded.
 */
#include "tests/support/PeerProcess.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zolvat::testing {

namespace {

socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name starts with a zero byte and is exactly as long as this length says, so the
    // unused rest of sun_path must not be counted. For the 16 bytes of "zolvat-test-12-0" the
    // result is 2 + 1 + 16 = 19.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

[[noreturn]] void failPeer(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

AbstractSocketListener::AbstractSocketListener() {
    static std::atomic<int> counter{0};
    name_ = "zolvat-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) failPeer("socket");
    sockaddr_un address{};
    socklen_t length = abstractAddress(name_, address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0) {
        ::close(fd_);
        failPeer("bind");
    }
}

AbstractSocketListener::~AbstractSocketListener() { ::close(fd_); }

int AbstractSocketListener::accept() const {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

PeerProcess::PeerProcess(const AbstractSocketListener& listener, const PeerProcessOptions& options) {
    // Everything the child needs is prepared here: after fork it only makes system calls.
    sockaddr_un address{};
    socklen_t length = abstractAddress(listener.name(), address);
    std::string program = options.executable ? options.executable->string() : std::string();
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The child reports a failed step as one byte; a clean start closes the pipe (close-on-exec).
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) failPeer("pipe");
    pid_ = ::fork();
    if (pid_ < 0) failPeer("fork");
    if (pid_ == 0) {
        ::close(status[0]);
        char step = 0;
        // Groups go first: once setuid has given up root, the process may no longer change them.
        // The group ID takes the same number as the user ID.
        if (options.userID && (::setgroups(0, nullptr) != 0 || ::setgid(*options.userID) != 0 ||
                               ::setuid(*options.userID) != 0)) {
            step = 'u';
        }
        int connection = step ? -1 : ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited by the program
        if (!step && (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr*>(&address), length) != 0)) {
            step = 'c';
        }
        if (!step && options.executable) {
            ::execv(argv[0], argv.data());
            step = 'e';
        }
        if (step) {
            (void)!::write(status[1], &step, 1);
            ::_exit(1);
        }
        ::close(status[1]);
        char byte;
        // Drops whatever arrives until the other end closes; the child then stays alive so that
        // its process ID remains valid until end().
        while (::read(connection, &byte, 1) > 0) {
        }
        ::pause();
        ::_exit(0);
    }
    ::close(status[1]);
    char step = 0;
    ssize_t count;
    do {
        count = ::read(status[0], &step, 1);
    } while (count < 0 && errno == EINTR);
    ::close(status[0]);
    // Zero bytes means the pipe closed with no failure written. Otherwise the byte is 'u' for the
    // user change, 'c' for the connection or 'e' for the program.
    if (count != 0) {
        // The child is reaped here because the destructor does not run when the constructor
        // throws.
        end();
        throw std::runtime_error(std::string("peer process failed at step ") + step);
    }
}

PeerProcess::~PeerProcess() { end(); }

void PeerProcess::end() {
    // The destructor calls this again after a test's own end(), and kill() with a pid of -1 would
    // signal every process the caller may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace zolvat::testing
