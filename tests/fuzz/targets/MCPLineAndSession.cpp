// What an agent writes to zolvat-mcp: cut into lines, each decoded and stepped through one session.
#include <set>

#include "core/mcp/ZolvatMCPNewlineFramer.hpp"
#include "core/mcp/ZolvatMCPServerSession.hpp"
#include "core/mcp/ZolvatMCPTool.hpp"
#include "core/mcp/ZolvatMCPWireCodec.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    ZolvatMCPNewlineFramer framer;
    std::vector<std::string> lines;
    try {
        lines = framer.append(fuzz::text(data, size));
        // The lines are assigned before finish() runs, so those already cut are still stepped when
        // finish() throws. When append() throws, the list stays empty and the loop below does
        // nothing.
        framer.finish();
    } catch (const std::exception&) {
    }
    ZolvatMCPServerSession session(std::set<ZolvatMCPTool>{ZolvatMCPTool::status, ZolvatMCPTool::startMission});
    for (const std::string& line : lines) {
        // Caught line by line, so one that fails to decode or step does not keep later lines from
        // the same session.
        try {
            session.step(ZolvatMCPWireCodec::decodeInbound(line));
        } catch (const std::exception&) {
        }
    }
    return 0;
}
