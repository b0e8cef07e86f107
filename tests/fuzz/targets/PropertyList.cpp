// The property-list reader, and both bundle manifest validators that stand on it.
#include "core/fan/FanGuardianBundleManifestValidator.hpp"
#include "core/helper/HardwareHelperBundleManifestValidator.hpp"
#include "platform/PropertyList.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

// Nothing here catches, so an exception from the parser or either validator ends the run as a
// finding: malformed bytes have to come back as an ordinary result. The results are dropped, as no
// property of them is checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    const std::string_view bytes = fuzz::text(data, size);
    platform::parsePropertyList(bytes);
    // The expected values are fixed, so only the manifest's bytes vary from one input to the next.
    HardwareHelperBundleManifestValidator::validate(bytes, "com.mervadon.zolvat.hardware-helper",
                                                    "Contents/Resources/ZolvatHardwareHelper",
                                                    "com.mervadon.zolvat.hardware-helper", "TEAMID1234", "ZolvatHardwareHelper");
    FanGuardianBundleManifestValidator::validate(bytes, "com.mervadon.zolvat.fan-guardian",
                                                 "Contents/Resources/ZolvatFanGuardian", "com.mervadon.zolvat.fan-guardian",
                                                 "TEAMID1234", "ZolvatFanGuardian");
    return 0;
}
