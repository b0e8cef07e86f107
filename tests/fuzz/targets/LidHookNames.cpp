// A lid hook's name as a rule gives it, against a hooks folder made from the rest of the input:
// a command, when there is one, is a file directly inside the folder and starts with no arguments.
#include "platform/linux/HookScriptFolder.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    static fuzz::ScratchTree tree;
    const std::string_view input = fuzz::text(data, size);
    const std::size_t end = std::min(input.find('\0'), input.size());
    tree.fill(input.substr(std::min(end + 1, input.size())));
    const platform::HookScriptFolder folder(tree.root());
    const auto resolution = folder.resolve(std::string(input.substr(0, end)));
    if (!resolution.command) {
        ZOLVAT_FUZZ_CHECK(!resolution.refusal.empty());
        return 0;
    }
    ZOLVAT_FUZZ_CHECK(resolution.refusal.empty() && resolution.command->arguments.empty());
    ZOLVAT_FUZZ_CHECK(std::filesystem::path(resolution.command->executable).parent_path() == tree.root());
    return 0;
}
