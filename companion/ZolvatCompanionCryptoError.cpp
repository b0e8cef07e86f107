#include "companion/ZolvatCompanionCryptoError.hpp"

#include <string>

namespace zolvat {

}  // namespace zolvat
