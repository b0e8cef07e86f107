// A detached code signature file as the code identity service reads it.
#include "platform/CodeSignature.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    try {
        const auto signature = platform::CodeSignature::decode(fuzz::text(data, size));
        ZOLVAT_FUZZ_CHECK(platform::CodeSignature::decode(signature.encoded()) == signature);
    } catch (const std::exception&) {
    }
    return 0;
}
