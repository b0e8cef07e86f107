/*
 * Turns wire messages into length-prefixed frames and back. Encoding writes the message as an
 * object with one member, named after the payload's type, and puts the body length in front.
 * Decoding runs the other way and is stricter: it checks the length, parses the body, encodes the
 * result again to compare it byte for byte, and last checks the payload's own fields. The
 * structure check belongs to decoding alone. A reader of a stream first asks for the frame's size
 * from the prefix, then hands over the whole frame.
 */
#include "companion/ZolvatCompanionWireMessage.hpp"

#include <type_traits>

#include "base/ByteText.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"
#include "base/Unicode.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using Wire = ZolvatCompanionWireMessage;
using WireCase = ZolvatCompanionWireError::Case;

[[noreturn]] void failWire(WireCase kind) { throw ZolvatCompanionWireError(kind); }

// These names are the member names on the wire and must match the list in decode. The last branch
// takes whatever type is left, so a new payload type needs its own branch or it would be written
// as a refusal.
template <class T>
constexpr std::string_view wireCaseName() {
    if constexpr (std::is_same_v<T, ZolvatCompanionPairingOffer>) return "pairingOffer";
    else if constexpr (std::is_same_v<T, ZolvatCompanionPairingConfirmation>) return "pairingConfirmation";
    else if constexpr (std::is_same_v<T, ZolvatCompanionSessionHello>) return "sessionHello";
    else if constexpr (std::is_same_v<T, ZolvatCompanionCapabilityLease>) return "capabilityLease";
    else if constexpr (std::is_same_v<T, ZolvatCompanionEncryptedPacket>) return "encryptedPacket";
    else return "refusal";
}

template <class T>
Wire decodePayload(const Decoder& nested) {
    // A refusal carries its bare text under "_0", as in {"refusal":{"_0":"busy"}}, where the other
    // payloads are decoded there by their own coding.
    if constexpr (std::is_same_v<T, Wire::Refusal>) {
        return {Wire::Refusal{nested.decode<std::string>("_0")}};
    } else {
        return {nested.decode<T>("_0")};
    }
}

// Needs at least four bytes, which callers check first. Each byte is widened to unsigned before
// the shift, so a first byte of 128 or more cannot land in the sign bit of an int. Bytes 0, 0, 1,
// 44 give 300.
std::uint32_t readLength(const Bytes& bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

// The limit counts bytes, not characters. Text that trimming would change is refused rather than
// trimmed, so what was received is exactly what is kept.
bool isValidRefusal(const std::string& text) {
    return !text.empty() && text.size() <= ZolvatCompanionWireCodec::maximumRefusalBytes &&
           Unicode::trimmingWhitespacesAndNewlines(text) == text && !containsControlCharacters(text);
}

// Looks only at what a payload can show by itself, such as version, sizes and nonzero values;
// nothing here compares times with a clock or opens sealed data.
void checkStructure(const Wire& message) {
    std::visit(
        [](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            constexpr auto version = ZolvatCompanionProtocol::version;
            bool sound = true;
            if constexpr (std::is_same_v<T, ZolvatCompanionPairingOffer>) {
                // Throws the offer's own error, so it bypasses the common invalidMessage below.
                payload.validate();
            } else if constexpr (std::is_same_v<T, ZolvatCompanionPairingConfirmation>) {
                sound = payload.protocolVersion == version && payload.transcriptSHA256.size() == 32 &&
                        payload.confirmedAtMilliseconds > 0;
            } else if constexpr (std::is_same_v<T, ZolvatCompanionSessionHello>) {
                sound = payload.protocolVersion == version && payload.issuedAtMilliseconds > 0;
            } else if constexpr (std::is_same_v<T, ZolvatCompanionCapabilityLease>) {
                sound = payload.protocolVersion == version &&
                        payload.nonce.size() == ZolvatCompanionCapabilityLease::nonceByteCount &&
                        !payload.capabilities.empty();
            } else if constexpr (std::is_same_v<T, ZolvatCompanionEncryptedPacket>) {
                sound = payload.protocolVersion == version && payload.sequence != 0 && !payload.sealedPayload.empty();
            } else {
                sound = isValidRefusal(payload.text);
            }
            if (!sound) failWire(WireCase::invalidMessage);
        },
        message.value);
}

}  // namespace

void Coding<ZolvatCompanionWireMessage>::encode(Encoder& encoder, const ZolvatCompanionWireMessage& message) {
    encoder.object();
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            constexpr std::string_view name = wireCaseName<T>();
            CodingPath path = encoder.codingPath();
            path.push_back(CodingKey::key(name));
            // The payload is built in a separate encoder whose path already includes the case
            // name, then attached to the outer object as a finished value.
            Encoder nested(encoder.options(), path);
            if constexpr (std::is_same_v<T, Wire::Refusal>) {
                nested.encode("_0", payload.text);
            } else {
                nested.encode("_0", payload);
            }
            encoder.setMember(name, nested.take());
        },
        message.value);
}

ZolvatCompanionWireMessage Coding<ZolvatCompanionWireMessage>::decode(const Decoder& decoder) {
    std::string name = decodeCaseKey(decoder, {"pairingOffer", "pairingConfirmation", "sessionHello", "capabilityLease",
                                               "encryptedPacket", "refusal"});
    // The dereference relies on decodeCaseKey having returned a name that is present in the
    // object.
    Decoder nested(*decoder.object().find(name), decoder.options(), decoder.pathAppending(CodingKey::key(name)));
    if (name == "pairingOffer") return decodePayload<ZolvatCompanionPairingOffer>(nested);
    if (name == "pairingConfirmation") return decodePayload<ZolvatCompanionPairingConfirmation>(nested);
    if (name == "sessionHello") return decodePayload<ZolvatCompanionSessionHello>(nested);
    if (name == "capabilityLease") return decodePayload<ZolvatCompanionCapabilityLease>(nested);
    if (name == "encryptedPacket") return decodePayload<ZolvatCompanionEncryptedPacket>(nested);
    // The five other names were ruled out above, so only "refusal" remains.
    return decodePayload<Wire::Refusal>(nested);
}

namespace ZolvatCompanionWireCodec {

namespace {

// Sending and the canonical check in decodeFrame share this function, so a body is canonical
// exactly when it equals what this would send.
Bytes encodeBody(const ZolvatCompanionWireMessage& message) {
    return ZolvatCompanionCanonicalJSON::write(encodeToJSONValue(message));
}

}  // namespace

Bytes encodeFrame(const ZolvatCompanionWireMessage& message) {
    Bytes body = encodeBody(message);
    // Tested before the cast, so the size is known to fit in the 32-bit prefix. A 300-byte body
    // then gets the prefix 0, 0, 1, 44 and makes a 304-byte frame.
    if (body.empty() || body.size() > maximumBodyBytes) failWire(WireCase::oversized);
    auto length = static_cast<std::uint32_t>(body.size());
    Bytes frame{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

ZolvatCompanionWireMessage decodeFrame(const Bytes& frame) {
    // The smallest frame is five bytes, a prefix and one byte of body; this also guarantees
    // readLength its four bytes.
    if (frame.size() < prefixByteCount + 1) failWire(WireCase::empty);
    std::uint32_t length = readLength(frame);
    if (length == 0 || length > maximumBodyBytes) failWire(WireCase::malformedLength);
    // The match must be exact, so both a cut-off frame and one with extra bytes after the body are
    // refused.
    if (frame.size() != std::size_t(length) + prefixByteCount) failWire(WireCase::malformedLength);
    Bytes body(frame.begin() + prefixByteCount, frame.end());
    ZolvatCompanionWireMessage message;
    try {
        message = decodeJSON<ZolvatCompanionWireMessage>(textView(body));
    } catch (const std::exception&) {
        // Whatever the parser or a payload's coding reports becomes the one wire error.
        failWire(WireCase::invalidMessage);
    }
    Bytes reencoded;
    try {
        reencoded = encodeBody(message);
    } catch (const std::exception&) {
        failWire(WireCase::nonCanonicalJSON);
    }
    // Of all the bodies that would decode to the same message, only one passes, so a message has a
    // single accepted byte form.
    if (reencoded != body) failWire(WireCase::nonCanonicalJSON);
    // Stays outside the try blocks so that a pairing offer's validation error reaches the caller
    // unchanged.
    checkStructure(message);
    return message;
}

std::size_t frameLength(const Bytes& prefix) {
    if (prefix.size() != prefixByteCount) failWire(WireCase::malformedLength);
    std::uint32_t length = readLength(prefix);
    // Refusing the length here lets a reader stop before it asks for a body of that size. The
    // result counts the prefix: a declared 300 gives 304.
    if (length == 0 || length > maximumBodyBytes) failWire(WireCase::oversized);
    return std::size_t(length) + prefixByteCount;
}

}  // namespace ZolvatCompanionWireCodec

}  // namespace zolvat
