// The kernel's answers to the link, address and route dumps, as one receive each (the first two
// bytes say where the input is cut): reading stays inside each message, and the path offers no
// more interfaces than were read.
#include <algorithm>

#include "platform/linux/RtnetlinkPathService.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat::platform;
    if (size < 2) return 0;
    // No such folder: every link's kind comes from its type alone.
    RoutedLinkTable table("/nonexistent/zolvat-fuzz/net");
    const std::uint8_t* body = data + 2;
    std::size_t remaining = size - 2;
    for (const std::size_t cut : {std::size_t(data[0]) * 4, std::size_t(data[1]) * 4, remaining}) {
        const std::size_t length = std::min(cut, remaining);
        // Copied, so reading past the receive is a finding.
        const zolvat::Bytes receive(body, body + length);
        if (table.read(receive.data(), receive.size()) == RoutedLinkTable::Answer::failed) break;
        body += length;
        remaining -= length;
    }
    const auto links = table.links();
    ZOLVAT_FUZZ_CHECK(networkPathOver(links).availableInterfaceTypes.size() <= links.size());
    return 0;
}
