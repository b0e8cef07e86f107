#pragma once

#include <memory>
#include <string>

namespace zolvat::platform {

// The X server's own screen saver (and its display power management) kept from starting, through
// the MIT-SCREEN-SAVER extension's Suspend, for as long as the object lives. The suspension belongs
// to the object's own connection to the server, so it also ends with this process. libX11 and
// libXss are opened at run time: programs without a display (the daemons) never load them.
class XScreenSaverSuspension {
public:
    // Null with `failure` set when there is no X server at `displayName` (empty: none), its
    // libraries are missing or the server has no screen saver extension.
    static std::unique_ptr<XScreenSaverSuspension> suspend(const std::string& displayName, std::string& failure);
    ~XScreenSaverSuspension();
    XScreenSaverSuspension(const XScreenSaverSuspension&) = delete;
    XScreenSaverSuspension& operator=(const XScreenSaverSuspension&) = delete;

private:
    struct Library;
    XScreenSaverSuspension(const Library& library, void* display);

    const Library& library_;
    void* display_;
};

}  // namespace zolvat::platform
