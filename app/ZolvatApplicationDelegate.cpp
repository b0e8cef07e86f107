#include "app/ZolvatApplicationDelegate.hpp"

#include "app/ZolvatController.hpp"

namespace zolvat {

void ZolvatApplicationDelegate::applicationWillTerminate() { controller_.applicationTerminated(); }

}  // namespace zolvat
