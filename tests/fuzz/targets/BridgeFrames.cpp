// The app bridge: a length prefix and a request or response body (the first byte chooses). A body
// that decodes re-encodes to the codec's normal form, which decodes to the same message and
// re-encodes to itself.
#include <optional>

#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

template <class Decode>
void checkBody(const zolvat::Bytes& body, Decode decode) {
    using namespace zolvat;
    std::optional<decltype(decode(body))> message;
    try {
        message = decode(body);
    } catch (const std::exception&) {
        return;
    }
    const Bytes normal = ZolvatMCPBridgeWireCodec::encodeFrame(*message);
    const auto again = decode(normal);
    ZOLVAT_FUZZ_CHECK(ZolvatMCPBridgeWireCodec::encodeFrame(again) == normal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    if (size < 1 + ZolvatMCPBridgeWireCodec::lengthPrefixSize) return 0;
    try {
        ZolvatMCPBridgeWireCodec::decodeLengthPrefix(fuzz::bytes(data + 1, ZolvatMCPBridgeWireCodec::lengthPrefixSize));
    } catch (const ZolvatMCPBridgeWireError&) {
    }
    const Bytes body = fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        checkBody(body, ZolvatMCPBridgeWireCodec::decodeResponse);
    } else {
        checkBody(body, ZolvatMCPBridgeWireCodec::decodeRequest);
    }
    return 0;
}
