#include "platform/linux/XScreenSaverSuspension.hpp"

#include <dlfcn.h>

namespace zolvat::platform {

// The few calls used, typed as the libraries declare them (Display is opaque here, Bool an int).
struct XScreenSaverSuspension::Library {
    void* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    int (*sync)(void*, int) = nullptr;
    int (*queryExtension)(void*, int*, int*) = nullptr;
    void (*suspend)(void*, int) = nullptr;
    // libX11 1.7 and later; older ones exit the process when a connection breaks.
    void (*setExitHandler)(void*, void (*)(void*, void*), void*) = nullptr;
    std::string failure;
};

namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

}  // namespace

std::unique_ptr<XScreenSaverSuspension> XScreenSaverSuspension::suspend(const std::string& displayName,
                                                                        std::string& failure) {
    // Loaded once and kept for the process's life: X's libraries do not survive being unloaded.
    static const Library library = [] {
        Library loaded;
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xss = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xss == nullptr) {
            loaded.failure = "the X screen saver library (libXss) is not installed";
            return loaded;
        }
        if (!resolve(x11, "XOpenDisplay", loaded.openDisplay) || !resolve(x11, "XCloseDisplay", loaded.closeDisplay) ||
            !resolve(x11, "XSync", loaded.sync) ||
            !resolve(xss, "XScreenSaverQueryExtension", loaded.queryExtension) ||
            !resolve(xss, "XScreenSaverSuspend", loaded.suspend)) {
            loaded.failure = "the X screen saver library (libXss) lacks its calls";
        }
        resolve(x11, "XSetIOErrorExitHandler", loaded.setExitHandler);
        return loaded;
    }();
    if (displayName.empty()) {
        failure = "there is no X display";
        return nullptr;
    }
    if (!library.failure.empty()) {
        failure = library.failure;
        return nullptr;
    }
    void* display = library.openDisplay(displayName.c_str());
    if (display == nullptr) {
        failure = "the X display " + displayName + " could not be opened";
        return nullptr;
    }
    // A server that goes away while the suspension is held must not take the application with it:
    // its connection is then merely dead.
    if (library.setExitHandler != nullptr) library.setExitHandler(display, [](void*, void*) {}, nullptr);
    int eventBase = 0;
    int errorBase = 0;
    if (library.queryExtension(display, &eventBase, &errorBase) == 0) {
        library.closeDisplay(display);
        failure = "the X display " + displayName + " has no screen saver extension";
        return nullptr;
    }
    library.suspend(display, 1);
    library.sync(display, 0);
    return std::unique_ptr<XScreenSaverSuspension>(new XScreenSaverSuspension(library, display));
}

XScreenSaverSuspension::XScreenSaverSuspension(const Library& library, void* display)
    : library_(library), display_(display) {}

XScreenSaverSuspension::~XScreenSaverSuspension() {
    // Closing the connection alone would end the suspension too; saying so first is explicit.
    library_.suspend(display_, 0);
    library_.sync(display_, 0);
    library_.closeDisplay(display_);
}

}  // namespace zolvat::platform
