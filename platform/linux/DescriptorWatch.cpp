/*
 * Runs a poll loop on its own thread over the watched descriptor and an eventfd, which stop()
 * writes to so that a poll without timeout returns.
 */
#include "platform/linux/DescriptorWatch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zolvat::platform {

DescriptorWatch::DescriptorWatch(int descriptor, std::function<void()> onReadable)
    : descriptor_(descriptor), wakeDescriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onReadable_(std::move(onReadable)) {
    if (wakeDescriptor_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
}

DescriptorWatch::~DescriptorWatch() {
    stop();
    ::close(wakeDescriptor_);
}

void DescriptorWatch::stop() {
    // Makes a repeated stop harmless, including the destructor's after an explicit one.
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(wakeDescriptor_, &one, sizeof one);
    thread_.join();
}

void DescriptorWatch::run() {
    for (;;) {
        pollfd watched[2] = {{descriptor_, POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the watched descriptor, so a pending stop wins over further input.
        if (watched[1].revents != 0) return;
        // A descriptor that failed for good would wake the loop at once, forever.
        if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0) return;
        // Poll reports a level, not an edge: the handler has to consume the input, or it is called
        // again at once.
        if (watched[0].revents != 0) onReadable_();
    }
}

}  // namespace zolvat::platform
