#pragma once

namespace zolvat {

// External-display presence, kept current from the screen-parameters notification.
class DisplayDetecting {
public:
    virtual ~DisplayDetecting() = default;
    virtual int externalDisplayCount() const = 0;
    virtual bool isExternalDisplayConnected() const = 0;
};

}  // namespace zolvat
