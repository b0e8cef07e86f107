// "external-power-calibration.json" through the store's own load, from a file in the process's
// scratch folder (the store reads only files).
#include "base/Files.hpp"
#include "core/power/ExternalPowerCalibrationStore.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    static const fuzz::ScratchTree folder;
    const ExternalPowerCalibrationStore store{folder.root() / "external-power-calibration.json"};
    Files::writeAtomically(store.fileURL, data, size);
    try {
        store.load();
    } catch (const std::exception&) {
    }
    return 0;
}
