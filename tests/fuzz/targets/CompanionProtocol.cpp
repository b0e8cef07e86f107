// A companion device's frame: what decodes re-encodes and decodes to the same message.
#include <algorithm>
#include <optional>

#include "companion/ZolvatCompanionWireMessage.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

// Feeds the input's start to the length reader and then all of it to the frame decoder, so a
// refused length does not stop the full decode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    const Bytes frame = fuzz::bytes(data, size);
    try {
        // The minimum keeps the range inside short input: 2 bytes give a 2-byte prefix.
        ZolvatCompanionWireCodec::frameLength(Bytes(frame.begin(), frame.begin() + std::min<std::size_t>(frame.size(), 4)));
    } catch (const std::exception&) {
    }
    std::optional<ZolvatCompanionWireMessage> message;
    try {
        message = ZolvatCompanionWireCodec::decodeFrame(frame);
    } catch (const std::exception&) {
        return 0;
    }
    // Stands outside the try, so an exception from re-encoding or the second decode escapes as a
    // finding instead of passing as a refusal.
    ZOLVAT_FUZZ_CHECK(ZolvatCompanionWireCodec::decodeFrame(ZolvatCompanionWireCodec::encodeFrame(*message)) == *message);
    return 0;
}
