#include "tests/support/FIFOFixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

namespace zolvat::testing {

bool endsWithoutWaitingOnFIFO(const std::filesystem::path& path, const std::function<void()>& operation) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
    std::future<void> running = std::async(std::launch::async, operation);
    // Real time, as the wait is on another thread's system call; a sound operation ends at once.
    const bool ended = running.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // A writer that opens and closes releases a blocked open, and the read then sees the end.
        int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    running.get();
    return ended;
}

}  // namespace zolvat::testing
