#pragma once

#include <functional>
#include <thread>

namespace zolvat::platform {

// A thread that waits for one descriptor to become readable and hands each readiness to
// `onReadable` on that thread, until stopped. The descriptor stays its owner's.
class DescriptorWatch {
public:
    DescriptorWatch(int descriptor, std::function<void()> onReadable);
    // Stops first.
    ~DescriptorWatch();
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    // No handler runs once this returns; harmless when repeated. Not from the handler itself.
    void stop();

private:
    void run();

    int descriptor_;
    int wakeDescriptor_;
    std::function<void()> onReadable_;
    std::thread thread_;
};

}  // namespace zolvat::platform
