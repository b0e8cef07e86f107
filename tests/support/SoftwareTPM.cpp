#include "tests/support/SoftwareTPM.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/WaitUntil.hpp"

namespace zolvat::testing {

namespace {

// Sends `request` on a new connection to the unix socket `path` and reads `answerSize` bytes back.
std::vector<std::uint8_t> exchange(const std::string& path, const std::vector<std::uint8_t>& request, std::size_t answerSize) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    std::vector<std::uint8_t> answer(answerSize);
    std::size_t received = 0;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        while (received < answerSize) {
            const ssize_t count = ::recv(descriptor, answer.data() + received, answerSize - received, 0);
            if (count <= 0) break;
            received += static_cast<std::size_t>(count);
        }
    }
    ::close(descriptor);
    answer.resize(received);
    return answer;
}

}  // namespace

bool SoftwareTPM::start() {
    const std::string socket = (folder_ / "tpm.socket").string();
    const std::string server = "type=unixio,path=" + socket;
    const std::string control = "type=unixio,path=" + socket + ".ctrl";  // where the swtpm TCTI looks for it
    const std::string state = "dir=" + folder_.path().string();
    const std::string log = (folder_ / "swtpm.log").string();
    const pid_t testProcess = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // A test process that dies without its teardown takes the simulator with it, rather than
        // leaving it holding the socket folder for good.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != testProcess) ::_exit(127);
        // Its remarks on every client go to a log of its own, not into the test's output.
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::execlp("swtpm", "swtpm", "socket", "--tpm2", "--server", server.c_str(), "--ctrl", control.c_str(), "--tpmstate",
                 state.c_str(), "--flags", "not-need-init,startup-clear", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return waitUntil(
        [&] {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return std::filesystem::exists(socket) && std::filesystem::exists(socket + ".ctrl");
        },
        std::chrono::seconds(30)) && pid_ > 0;
}

bool SoftwareTPM::reset() {
    const std::string socket = (folder_ / "tpm.socket").string();
    // The control channel's CMD_INIT (2) with no flags: a power cycle; it answers a 4-byte result.
    const auto initialised = exchange(socket + ".ctrl", {0, 0, 0, 2, 0, 0, 0, 0}, 4);
    // TPM2_Startup(TPM_SU_CLEAR), as the firmware sends it at boot; the response is its 10-byte header.
    const auto started = exchange(socket, {0x80, 0x01, 0, 0, 0, 12, 0, 0, 0x01, 0x44, 0, 0}, 10);
    return initialised == std::vector<std::uint8_t>{0, 0, 0, 0} && started.size() == 10 &&
           std::all_of(started.begin() + 6, started.end(), [](std::uint8_t byte) { return byte == 0; });
}

SoftwareTPM::~SoftwareTPM() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace zolvat::testing
