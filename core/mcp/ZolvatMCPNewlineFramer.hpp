#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zolvat {

// Cuts one input stream into lines of at most 65,536 bytes; a CR before the LF is dropped.
struct ZolvatMCPNewlineFramer {
    static constexpr std::size_t maximumLineLength = 65536;

    // The bytes received since the last line break.
    std::string buffer;

    // The lines completed by this chunk, without their line breaks. Throws ZolvatMCPWireError
    // emptyFrame or frameTooLarge; the lines completed earlier in the failing chunk are lost with
    // the rest of it.
    std::vector<std::string> append(std::string_view chunk);
    // End of input: a non-empty buffer (a last line without its LF) fails with malformedJSON.
    void finish();
};

}  // namespace zolvat
