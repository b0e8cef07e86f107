/*
 * Collects bytes in a buffer that outlives each call, so a line may arrive split over several
 * chunks.
 */
#include "core/mcp/ZolvatMCPNewlineFramer.hpp"

#include "core/mcp/ZolvatMCPWireError.hpp"

namespace zolvat {

std::vector<std::string> ZolvatMCPNewlineFramer::append(std::string_view chunk) {
    std::vector<std::string> lines;
    for (char byte : chunk) {
        if (byte == '\n') {
            if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
            if (buffer.empty()) throw ZolvatMCPWireError(ZolvatMCPWireError::Case::emptyFrame);
            lines.push_back(std::move(buffer));
            // A moved-from string has unspecified contents, so it is emptied explicitly before the
            // next line.
            buffer.clear();
            continue;
        }
        buffer += byte;
        // A CR counts here, since it is dropped only at the LF.
        if (buffer.size() > maximumLineLength) {
            buffer.clear();
            throw ZolvatMCPWireError(ZolvatMCPWireError::Case::frameTooLarge);
        }
    }
    return lines;
}

void ZolvatMCPNewlineFramer::finish() {
    if (buffer.empty()) return;
    buffer.clear();
    throw ZolvatMCPWireError(ZolvatMCPWireError::Case::malformedJSON);
}

}  // namespace zolvat
