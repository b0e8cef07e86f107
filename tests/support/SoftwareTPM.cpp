#include "tests/support/SoftwareTPM.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/WaitUntil.hpp"

namespace zolvat::testing {

bool SoftwareTPM::start() {
    const std::string socket = (folder_ / "tpm.socket").string();
    const std::string server = "type=unixio,path=" + socket;
    const std::string control = "type=unixio,path=" + socket + ".ctrl";  // where the swtpm TCTI looks for it
    const std::string state = "dir=" + folder_.path().string();
    const std::string log = (folder_ / "swtpm.log").string();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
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

SoftwareTPM::~SoftwareTPM() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace zolvat::testing
