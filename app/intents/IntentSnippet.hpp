#pragma once

#include <variant>

#include "app/intents/ActionConfirmationSnippet.hpp"
#include "app/intents/EnergyStatusSnippet.hpp"
#include "app/intents/MissionStatusSnippet.hpp"

namespace zolvat {

class JSONValue;

// The snippet view an intent may return beside its dialog.
using IntentSnippet = std::variant<ActionConfirmationSnippet, MissionStatusSnippet, EnergyStatusSnippet>;

ui::Node snippetBody(const IntentSnippet& snippet);
// The snippet's fields for a caller outside the application, under the view's name ("view"):
// its texts, the symbol it shows and, for a reading, the tint.
JSONValue snippetFields(const IntentSnippet& snippet);

// The end every snippet body shares: default padding, and one accessibility element that reads
// the snippet's texts as one sentence.
ui::Node finishSnippet(ui::Node stack);

}  // namespace zolvat
