#pragma once

namespace zolvat {

// Runs the user's lid hooks as child processes, one after another, off the main thread.
class HookRunning {
public:
    virtual ~HookRunning() = default;
    // Terminates every running hook process and returns once each has been asked to end.
    virtual void terminateAll() = 0;
};

}  // namespace zolvat
