// "external-power-calibration.json" through the store's own load, from a file in a private
// temporary folder (the store reads only files).
#include <unistd.h>

#include <filesystem>

#include "base/Files.hpp"
#include "core/power/ExternalPowerCalibrationStore.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

// Made at the first input, removed when the program ends.
struct TemporaryFolder {
    std::filesystem::path path;
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zolvat-fuzz-calibration-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path storeFile() {
    static const TemporaryFolder folder;
    return folder.path / "external-power-calibration.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    const ExternalPowerCalibrationStore store{storeFile()};
    Files::writeAtomically(store.fileURL, data, size);
    try {
        store.load();
    } catch (const std::exception&) {
    }
    return 0;
}
