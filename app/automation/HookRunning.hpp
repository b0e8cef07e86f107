#pragma once

#include <vector>

#include "core/records/LidHook.hpp"

namespace zolvat {

// Runs the user's lid hooks as child processes, one after another, off the main thread.
class HookRunning {
public:
    virtual ~HookRunning() = default;
    // Starts running, in list order and one at a time, the enabled hooks of `event`; returns at
    // once. Runs for two lid changes may overlap.
    virtual void runHooks(std::vector<LidHook> hooks, LidEvent event) = 0;
    // Terminates every running hook process and returns once each has been asked to end.
    virtual void terminateAll() = 0;
};

}  // namespace zolvat
