#pragma once

// Declarative member lists for records (include in sources only).
//
//   const auto kFields = recordFields<Mission>(
//       field("id", &Mission::id),
//       field("startedAt", &Mission::startedAt),                       // optional: omitted when absent
//       fieldWithDefault("leaseMode", &Mission::leaseMode, MissionLeaseMode::fixed));
//   kFields.encode(encoder, mission);   Mission m = kFields.decode(decoder);

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "base/Coding.hpp"
#include "base/JSONStreamWriter.hpp"

namespace zolvat {

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One member's value written straight into a document: the common kinds directly, any other
// through its Coding, as the encoder at `encoder`'s place would write it.
template <class T>
void writeMemberValue(JSONStreamWriter& writer, const Encoder& encoder, std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        writer.integer(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_same_v<T, UUID>) {
        const UUID::Text text = value.uuidText();
        writer.string(std::string_view(text.data(), text.size()));
    } else if constexpr (kCodedAsRawText<T>) {
        writer.string(toString(value));
    } else if constexpr (std::is_same_v<T, double>) {
        // A number the encoder refuses is refused with its error.
        if (!std::isfinite(value)) (void)encoder.encodeNested(key, value);
        writer.number(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        const DateCodingStrategy strategy = encoder.options().dateStrategy;
        if (strategy == DateCodingStrategy::referenceDateSeconds) {
            writeMemberValue(writer, encoder, key, value.timeIntervalSinceReferenceDate);
        } else if ((strategy == DateCodingStrategy::iso8601 || strategy == DateCodingStrategy::iso8601WithFractionalSeconds) &&
                   value.hasISO8601Form()) {
            writer.string(value.iso8601String());
        } else {
            // The other forms, and the refusal of a date without an ISO-8601 form, as the Coding gives them.
            writer.value(encoder.encodeNested(key, value));
        }
    } else {
        writer.value(encoder.encodeNested(key, value));
    }
}

// A record's fields, each in a slot of its own index: a plain aggregate, where a std::tuple's
// constrained constructors and std::apply cost a record's unit about as much to compile as the
// coding of its members.
template <std::size_t I, class F>
struct FieldSlot {
    F field;
};

template <class Indices, class... Fields>
struct FieldSlots;

template <std::size_t... I, class... Fields>
struct FieldSlots<std::index_sequence<I...>, Fields...> : FieldSlot<I, Fields>... {
    // Calls `visit` with every field, in declaration order.
    template <class Visitor>
    void visit(Visitor&& visitor) const {
        visitor(static_cast<const FieldSlot<I, Fields>&>(*this).field...);
    }
};
}  // namespace detail

template <class R, class M>
struct RecordField {
    std::string_view key;
    M R::*member;
    // Optional members: write null instead of leaving the member out.
    bool writeNullWhenAbsent = false;
    // Non-optional members: the value taken when the member is missing or null.
    std::optional<M> defaultValue;

    void encode(Encoder& encoder, const R& record) const {
        const M& value = record.*member;
        if constexpr (detail::IsOptional<M>::value) {
            if (writeNullWhenAbsent) {
                encoder.encodeOrNull(key, value);
            } else {
                encoder.encodeIfPresent(key, value);
            }
        } else {
            encoder.encode(key, value);
        }
    }

    // As `encode` writes the member into `encoder`'s object.
    void write(JSONStreamWriter& writer, const Encoder& encoder, const R& record) const {
        const M& value = record.*member;
        if constexpr (detail::IsOptional<M>::value) {
            if (!value) {
                if (!writeNullWhenAbsent) return;
                writer.key(key);
                writer.null();
                return;
            }
            writer.key(key);
            detail::writeMemberValue(writer, encoder, key, *value);
        } else {
            writer.key(key);
            detail::writeMemberValue(writer, encoder, key, value);
        }
    }

    void decode(const Decoder& decoder, R& record) const {
        if constexpr (detail::IsOptional<M>::value) {
            record.*member = decoder.decodeIfPresent<typename M::value_type>(key);
        } else {
            if (defaultValue) {
                auto value = decoder.decodeIfPresent<M>(key);
                record.*member = value ? std::move(*value) : *defaultValue;
            } else {
                record.*member = decoder.decode<M>(key);
            }
        }
    }
};

template <class R, class M>
RecordField<R, M> field(std::string_view key, M R::*member) {
    return RecordField<R, M>{key, member, false, std::nullopt};
}

template <class R, class M>
RecordField<R, std::optional<M>> fieldWritingNull(std::string_view key, std::optional<M> R::*member) {
    return RecordField<R, std::optional<M>>{key, member, true, std::nullopt};
}

template <class R, class M, class D>
RecordField<R, M> fieldWithDefault(std::string_view key, M R::*member, D defaultValue) {
    return RecordField<R, M>{key, member, false, M(std::move(defaultValue))};
}

template <class R, class... Fields>
class RecordFields {
public:
    explicit RecordFields(Fields... fields) : fields_(slots(std::index_sequence_for<Fields...>(), std::move(fields)...)) {}

    // Members that the record does not define become a dataCorrupted error.
    RecordFields refusingUnknownKeys() const {
        RecordFields copy = *this;
        copy.refuseUnknown_ = true;
        return copy;
    }

    void encode(Encoder& encoder, const R& record) const {
        encoder.object();
        fields_.visit([&](const auto&... f) { (f.encode(encoder, record), ...); });
    }

    // The record's object written straight into a document, in declaration order, as `encode`
    // and an unsorted writer give it; `encoder` gives the options and the coding path.
    void write(JSONStreamWriter& writer, const Encoder& encoder, const R& record) const {
        writer.beginObject();
        fields_.visit([&](const auto&... f) { (f.write(writer, encoder, record), ...); });
        writer.endObject();
    }

    R decode(const Decoder& decoder) const {
        R record = R();  // value-initialised; also for records with an explicit default constructor
        decodeInto(decoder, record);
        return record;
    }

    void decodeInto(const Decoder& decoder, R& record) const {
        decoder.object();
        if (refuseUnknown_) decoder.refuseUnknownKeys(keys());
        fields_.visit([&](const auto&... f) { (f.decode(decoder, record), ...); });
    }

    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> out;
        fields_.visit([&](const auto&... f) { (out.push_back(f.key), ...); });
        return out;
    }

private:
    using Slots = detail::FieldSlots<std::index_sequence_for<Fields...>, Fields...>;

    template <std::size_t... I>
    static Slots slots(std::index_sequence<I...>, Fields... fields) {
        return Slots{detail::FieldSlot<I, Fields>{std::move(fields)}...};
    }

    Slots fields_;
    bool refuseUnknown_ = false;
};

template <class R, class... Fields>
RecordFields<R, Fields...> recordFields(Fields... fields) {
    return RecordFields<R, Fields...>(std::move(fields)...);
}

}  // namespace zolvat
