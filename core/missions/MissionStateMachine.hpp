#pragma once

#include "base/Error.hpp"
#include "core/missions/MissionState.hpp"

namespace zolvat {

// A refused (state, event) pair; the mission it was applied to stays as it was.
class InvalidMissionTransition : public Error {
public:
    InvalidMissionTransition(MissionState state, MissionEvent event);

    MissionState state() const { return state_; }
    MissionEvent event() const { return event_; }

    bool operator==(const InvalidMissionTransition& other) const {
        return state_ == other.state_ && event_ == other.event_;
    }

private:
    MissionState state_;
    MissionEvent event_;
};

// The mission lifecycle as one pure function of (state, event).
namespace MissionStateMachine {

// The next state, or InvalidMissionTransition for a pair the lifecycle does not allow.
MissionState nextState(MissionState state, MissionEvent event);

}  // namespace MissionStateMachine

}  // namespace zolvat
