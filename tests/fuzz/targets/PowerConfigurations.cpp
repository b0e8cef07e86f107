// The MQTT meter's and the Home Assistant publishing's configuration files, each through its
// store: what loads saves and loads back the same.
#include "core/power/ExternalPowerMQTTConfiguration.hpp"
#include "core/power/HomeAssistantPublishingConfiguration.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

// Writes the input as the store's file, loads it and, when it loads, saves it to a second file
// and loads that.
template <class Store>
void checkStore(const zolvat::fuzz::ScratchTree& tree, std::string_view input) {
    const Store store{tree.root() / "configuration.json"};
    std::ofstream(store.fileURL, std::ios::binary | std::ios::trunc) << input;
    std::optional<decltype(store.load())> loaded;
    try {
        loaded = store.load();
    } catch (const std::exception&) {
        return;
    }
    ZOLVAT_FUZZ_CHECK(loaded->has_value());
    const Store copy{tree.root() / "saved" / "configuration.json"};
    copy.save(**loaded);
    ZOLVAT_FUZZ_CHECK(copy.load() == *loaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    static fuzz::ScratchTree tree;
    if (size == 0) return 0;
    tree.fill({});
    const std::string_view input = fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        checkStore<ExternalPowerMQTTConfigurationStore>(tree, input);
    } else {
        checkStore<HomeAssistantPublishingConfigurationStore>(tree, input);
    }
    return 0;
}
