#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"
#include "core/power/HomeAssistantStatusSnapshot.hpp"

namespace zolvat {

// One MQTT publication of the Home Assistant link.
struct HomeAssistantPublishDocument {
    std::string topic;
    Bytes payload;  // UTF-8 JSON, or empty for a removal
    bool retained = false;
    std::uint32_t messageExpirySeconds = 0;

    bool operator==(const HomeAssistantPublishDocument&) const = default;
};

// Whether Home Assistant shows this computer's entities as available: "online" while its session
// runs, "offline" (the session's will) once it has gone.
enum class HomeAssistantAvailability { online, offline };

// Builds what goes on the wire for Home Assistant: the status document, the availability, the six
// retained discovery documents and the removal documents of an abandoned identifier. Pure.
namespace HomeAssistantStatusExporter {

inline constexpr std::size_t maximumPayloadBytes = 4096;
inline constexpr std::uint32_t statusMessageExpirySeconds = 90;
inline constexpr std::uint32_t discoveryMessageExpirySeconds = 2'592'000;
inline constexpr std::uint32_t removalMessageExpirySeconds = 60;

// 1 to 48 bytes of a-z, 0-9, "-" and "_"; throws HomeAssistantStatusError(invalidInstanceIdentifier).
void validateInstanceIdentifier(std::string_view instanceIdentifier);

std::string stateTopic(std::string_view instanceIdentifier);
std::string availabilityTopic(std::string_view instanceIdentifier);

HomeAssistantPublishDocument statusDocument(std::string_view instanceIdentifier,
                                            const HomeAssistantStatusSnapshot& snapshot);
// Retained, so that Home Assistant learns it whenever it subscribes.
HomeAssistantPublishDocument availabilityDocument(std::string_view instanceIdentifier,
                                                  HomeAssistantAvailability availability);
// In entity order: mission_active, battery, thermal, presence, external_displays, peripheral_events.
std::vector<HomeAssistantPublishDocument> discoveryDocuments(std::string_view instanceIdentifier);
// The discovery topics of the identifier, each with an empty retained payload, which makes the
// broker drop the retained discovery document and Home Assistant the entity.
std::vector<HomeAssistantPublishDocument> discoveryRemovalDocuments(std::string_view instanceIdentifier);

}  // namespace HomeAssistantStatusExporter

}  // namespace zolvat
