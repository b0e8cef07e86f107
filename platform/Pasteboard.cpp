/*
 * Creates the pasteboard on first use; later calls share it.
 */
#include "platform/Pasteboard.hpp"

namespace zolvat::platform {

Pasteboard& generalPasteboard() {
    static InProcessPasteboard pasteboard;
    return pasteboard;
}

}  // namespace zolvat::platform
