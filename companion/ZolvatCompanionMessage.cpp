/*
 * Answers by the type held in the variant which capability a message needs, whether it carries an
 * idempotency key and which rules it must meet, and codes the message as an object whose member is
 * named after the case. Encoding fills a nested encoder with the payload and sets the result under
 * the case name; decoding reads the name first and then the payload through a nested decoder. The
 * case names and payload shapes on the two sides must stay matched by hand.
 */
#include "companion/ZolvatCompanionMessage.hpp"

#include <type_traits>

#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

using Message = ZolvatCompanionMessage;

// The three mission requests have the same field names but are separate types with separate member
// pointers, so each gets its own table, built on first use.
template <class Request>
const auto& missionRequestFields() {
    static const auto fields = recordFields<Request>(field("missionID", &Request::missionID),
                                                     field("idempotencyKey", &Request::idempotencyKey));
    return fields;
}

const auto kRequestStatusFields = recordFields<Message::RequestStatus>(
    field("idempotencyKey", &Message::RequestStatus::idempotencyKey));

// Works on a copy, so the outer encoder's own path stays as it was while the nested one carries
// the case name.
CodingPath appending(const Encoder& encoder, std::string_view key) {
    CodingPath path = encoder.codingPath();
    path.push_back(CodingKey::key(key));
    return path;
}

// For a case whose payload has no field name of its own. It goes under _0, the key decode asks
// for, so a status message has the shape status, then _0, then the status itself.
template <class T>
void encodeUnlabelled(Encoder& encoder, std::string_view caseName, const T& payload) {
    Encoder nested(encoder.options(), appending(encoder, caseName));
    nested.encode("_0", payload);
    encoder.setMember(caseName, nested.take());
}

// The payload's fields become the direct members of the case, with no _0 level: a status request
// has the shape requestStatus, then idempotencyKey.
template <class Fields, class T>
void encodeLabelled(Encoder& encoder, std::string_view caseName, const Fields& fields, const T& payload) {
    Encoder nested(encoder.options(), appending(encoder, caseName));
    fields.encode(nested, payload);
    encoder.setMember(caseName, nested.take());
}

}  // namespace

ZolvatCompanionCapability ZolvatCompanionMessage::requiredCapability() const {
    return std::visit(
        [](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, RequestNotification>) {
                return ZolvatCompanionCapability::missionRequestNotify;
            } else if constexpr (std::is_same_v<T, RequestDisplayWake>) {
                return ZolvatCompanionCapability::missionRequestDisplayWake;
            } else if constexpr (std::is_same_v<T, RequestEmergencyStop>) {
                return ZolvatCompanionCapability::missionRequestEmergencyStop;
            } else {
                // Status, receipts and a status request all end here, and so would a type added to
                // the variant later. A new request that needs another capability must get its own
                // branch above.
                return ZolvatCompanionCapability::statusReadSummary;
            }
        },
        value);
}

// An empty result makes packet admission skip the idempotency guard. A type added to the variant
// without an idempotencyKey member fails to compile in the last branch until it is listed with
// status and receipts.
std::optional<UUID> ZolvatCompanionMessage::idempotencyKey() const {
    return std::visit(
        [](const auto& payload) -> std::optional<UUID> {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Status> || std::is_same_v<T, Receipts>) {
                return std::nullopt;
            } else {
                return payload.idempotencyKey;
            }
        },
        value);
}

void ZolvatCompanionMessage::validate() const {
    if (const auto* status = std::get_if<Status>(&value)) {
        status->status.validate();
    } else if (const auto* receipts = std::get_if<Receipts>(&value)) {
        // Twenty receipts pass and 21 throw. The count is tested first, so an oversized list is
        // refused before a single receipt is validated.
        if (receipts->receipts.size() > maximumReceipts) {
            throw ZolvatCompanionModelError(ZolvatCompanionModelError::Case::oversized);
        }
        for (const auto& receipt : receipts->receipts) receipt.validate();
    }
    // The requests are always valid; their identifiers are not tested here.
}

void Coding<ZolvatCompanionMessage>::encode(Encoder& encoder, const ZolvatCompanionMessage& message) {
    encoder.object();
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Message::Status>) {
                encodeUnlabelled(encoder, "status", payload.status);
            } else if constexpr (std::is_same_v<T, Message::Receipts>) {
                encodeUnlabelled(encoder, "receipts", payload.receipts);
            } else if constexpr (std::is_same_v<T, Message::RequestNotification>) {
                encodeLabelled(encoder, "requestNotification", missionRequestFields<T>(), payload);
            } else if constexpr (std::is_same_v<T, Message::RequestDisplayWake>) {
                encodeLabelled(encoder, "requestDisplayWake", missionRequestFields<T>(), payload);
            } else if constexpr (std::is_same_v<T, Message::RequestEmergencyStop>) {
                encodeLabelled(encoder, "requestEmergencyStop", missionRequestFields<T>(), payload);
            } else {
                encodeLabelled(encoder, "requestStatus", kRequestStatusFields, payload);
            }
        },
        message.value);
}

// Reads the one case key and its payload; validation is the bounded decoder's next step.
ZolvatCompanionMessage Coding<ZolvatCompanionMessage>::decode(const Decoder& decoder) {
    std::string caseName = decodeCaseKey(decoder, {"status", "receipts", "requestNotification", "requestDisplayWake",
                                                   "requestEmergencyStop", "requestStatus"});
    // Relies on decodeCaseKey returning a name that is present in this object, as the result of
    // find is dereferenced at once.
    Decoder nested(*decoder.object().find(caseName), decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    if (caseName == "status") return {Message::Status{nested.decode<ZolvatCompanionStatus>("_0")}};
    if (caseName == "receipts") return {Message::Receipts{nested.decode<std::vector<ZolvatCompanionReceiptSummary>>("_0")}};
    if (caseName == "requestNotification") return {missionRequestFields<Message::RequestNotification>().decode(nested)};
    if (caseName == "requestDisplayWake") return {missionRequestFields<Message::RequestDisplayWake>().decode(nested)};
    if (caseName == "requestEmergencyStop") return {missionRequestFields<Message::RequestEmergencyStop>().decode(nested)};
    // Only requestStatus is left at this point. A name added to the list above without its own
    // line would be read as a status request.
    return {kRequestStatusFields.decode(nested)};
}

}  // namespace zolvat
