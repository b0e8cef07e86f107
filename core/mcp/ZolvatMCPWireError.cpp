#include "core/mcp/ZolvatMCPWireError.hpp"

#include <string>

namespace zolvat {

}  // namespace zolvat
