// A keychain item's file as it lies on disk: whatever its content, reading it answers a status;
// data it hands out writes back and reads back the same.
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    namespace Status = platform::KeychainStatusCode;
    static fuzz::ScratchTree tree;
    tree.fill({});
    platform::OwnerOnlyFileKeychain keychain(tree.root() / "Keychain");
    const platform::KeychainGenericPasswordQuery query{"zolvat.mqtt", "meter-1"};
    ZOLVAT_FUZZ_CHECK(keychain.add(query, Bytes{'x'}, platform::KeychainAccessibility{}) == Status::success);
    // The one file the add made, its content replaced in place (its owner-only mode stays).
    for (const auto& entry : std::filesystem::directory_iterator(keychain.folder())) {
        std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << fuzz::text(data, size);
    }
    std::optional<Bytes> secret;
    if (keychain.copyData(query, secret) != Status::success) return 0;
    ZOLVAT_FUZZ_CHECK(secret.has_value());
    ZOLVAT_FUZZ_CHECK(keychain.updateData(query, *secret) == Status::success);
    std::optional<Bytes> again;
    ZOLVAT_FUZZ_CHECK(keychain.copyData(query, again) == Status::success && again == secret);
    return 0;
}
