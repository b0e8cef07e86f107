// Each document a companion device sends inside the outer frame (the first byte picks which):
// the session hello, pairing offer and confirmation, enrollment, encrypted packet, capability
// lease, the message inside a packet, and the status and widget snapshot it carries. What the
// bounded decoder accepts stays valid and survives encode → decode unchanged.
#include <concepts>

#include "companion/ZolvatCompanionCapabilityLease.hpp"
#include "companion/ZolvatCompanionEncryptedPacket.hpp"
#include "companion/ZolvatCompanionEnrollment.hpp"
#include "companion/ZolvatCompanionMessage.hpp"
#include "companion/ZolvatCompanionPairing.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"
#include "companion/ZolvatCompanionSessionHello.hpp"
#include "companion/ZolvatCompanionStatus.hpp"
#include "companion/ZolvatCompanionWidgetSnapshot.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

template <class Document>
void checkDocument(const zolvat::Bytes& data) {
    using namespace zolvat;
    std::optional<Document> document;
    try {
        document = ZolvatCompanionProtocol::decode<Document>(data);
    } catch (const std::exception&) {
        return;
    }
    const std::string encoded = encodeJSON(*document);
    const auto again = ZolvatCompanionProtocol::decode<Document>(bytesFromString(encoded));
    if constexpr (std::equality_comparable<Document>) ZOLVAT_FUZZ_CHECK(again == *document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    if (size == 0) return 0;
    const Bytes document = fuzz::bytes(data + 1, size - 1);
    switch (data[0] % 11) {
        case 0: checkDocument<ZolvatCompanionSessionHello>(document); break;
        case 1: checkDocument<ZolvatCompanionSessionHello::Unsigned>(document); break;
        case 2: checkDocument<ZolvatCompanionPairingOffer>(document); break;
        case 3: checkDocument<ZolvatCompanionPairingConfirmation>(document); break;
        case 4: checkDocument<ZolvatCompanionEnrollment>(document); break;
        case 5: checkDocument<ZolvatCompanionEncryptedPacket>(document); break;
        case 6: checkDocument<ZolvatCompanionCapabilityLease>(document); break;
        case 7: checkDocument<ZolvatCompanionMessage>(document); break;
        case 8: checkDocument<ZolvatCompanionStatus>(document); break;
        case 9: checkDocument<ZolvatCompanionReceiptSummary>(document); break;
        default: checkDocument<ZolvatCompanionWidgetSnapshot>(document); break;
    }
    return 0;
}
