#pragma once

namespace zolvat {

// Output switching and room mode.
class AudioRouting {
public:
    virtual ~AudioRouting() = default;
    virtual bool roomModeActive() const = 0;
    // Ends room mode and gives the owned device its earlier mute state back.
    virtual void restoreRoomSilence() = 0;
};

}  // namespace zolvat
