#pragma once

#include <optional>
#include <string>

namespace zolvat {

class ZolvatController;

// While rules that hold are kept from holding the machine (the person stopped their mission, the
// battery floor or the thermal guard holds them back, a start of theirs was refused for either),
// why and until when, as one sentence; nothing while no rule holds or the rules hold the machine.
// Wherever a rule is shown active, this says that it is not holding it.
std::optional<std::string> automationHoldCaption(ZolvatController& controller);

}  // namespace zolvat
