#pragma once

#include <functional>
#include <string_view>

namespace zolvat::desktop {

// The toolkit ends the process by itself when its display connection breaks (the X server gone at
// a logout, a killed Xvfb, a compositor that died): it says so in a warning and calls exit(1)
// right after, from inside its event loop. That warning is the last moment the program is given,
// so the watch hears the toolkit's messages and runs its handler there, once, on the thread that
// drew (the main thread). Every message is passed on to the handler installed before.
class DisplayLossWatch {
public:
    // One watch at a time.
    explicit DisplayLossWatch(std::function<void()> displayLost);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

    // Whether `message` is the toolkit's word that its display connection broke.
    static bool saysTheDisplayIsGone(std::string_view message);
};

}  // namespace zolvat::desktop
