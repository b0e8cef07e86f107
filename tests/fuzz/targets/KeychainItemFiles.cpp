// A keychain item's file as it lies on disk: whatever its content, reading it answers a status;
// data it hands out writes back and reads back the same.
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

// The keychain and the file of its one item, made once per process: each input replaces the
// file's content in place (its owner-only mode stays), so an input costs the reads and the write
// back, not a new folder and item.
struct KeychainWithOneItem {
    zolvat::fuzz::ScratchTree tree;
    zolvat::platform::OwnerOnlyFileKeychain keychain{tree.root() / "Keychain"};
    const zolvat::platform::KeychainGenericPasswordQuery query{"zolvat.mqtt", "meter-1"};

    const std::filesystem::path itemFile = addItem();

    std::filesystem::path addItem() {
        namespace Status = zolvat::platform::KeychainStatusCode;
        ZOLVAT_FUZZ_CHECK(keychain.add(query, zolvat::Bytes{'x'}, zolvat::platform::KeychainAccessibility{}) ==
                          Status::success);
        return std::filesystem::directory_iterator(keychain.folder())->path();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    namespace Status = platform::KeychainStatusCode;
    static KeychainWithOneItem fixture;
    auto& keychain = fixture.keychain;
    const auto& query = fixture.query;
    std::ofstream(fixture.itemFile, std::ios::binary | std::ios::trunc) << fuzz::text(data, size);
    std::optional<Bytes> secret;
    if (keychain.copyData(query, secret) != Status::success) return 0;
    ZOLVAT_FUZZ_CHECK(secret.has_value());
    ZOLVAT_FUZZ_CHECK(keychain.updateData(query, *secret) == Status::success);
    std::optional<Bytes> again;
    ZOLVAT_FUZZ_CHECK(keychain.copyData(query, again) == Status::success && again == secret);
    return 0;
}
