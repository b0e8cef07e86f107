#include "platform/SMCConnection.hpp"

namespace zolvat::platform {

SMCConnectionOpener hostSMCConnectionOpener() {
    return [] { return std::unique_ptr<SMCConnection>(); };
}

}  // namespace zolvat::platform
