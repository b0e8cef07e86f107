#pragma once

#include "base/UUID.hpp"

namespace zolvat {

// The companion link: a listener for one paired device at a time.
class CompanionServing {
public:
    virtual ~CompanionServing() = default;
    virtual void start() = 0;
    // Cancels the listener, pairing, session and any pending request.
    virtual void stop() = 0;
    // Tells a connected companion that a mission started or ended.
    virtual void notifyMissionChange(const UUID& missionID) = 0;
};

}  // namespace zolvat
