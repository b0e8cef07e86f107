/*
 * Tests a topic against the rules one by one and refuses at the first one broken.
 */
#include "core/power/MQTT5Packets.hpp"

#include <array>
#include <string>

#include "base/Unicode.hpp"

namespace zolvat {

bool isValidTopic(std::string_view topic) {
    if (topic.empty() || topic.size() > 256) return false;
    if (Unicode::trimmingWhitespacesAndNewlines(topic) != topic) return false;
    if (topic.starts_with("$SYS/")) return false;
    // The explicit length 3 keeps the NUL in the searched set.
    return topic.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

}  // namespace zolvat
