#pragma once

// Declarative member lists for records (include in sources only).
//
//   const auto kFields = recordFields<Mission>(
//       field("id", &Mission::id),
//       field("startedAt", &Mission::startedAt),                       // optional: omitted when absent
//       fieldWithDefault("leaseMode", &Mission::leaseMode, MissionLeaseMode::fixed));
//   kFields.encode(encoder, mission);   Mission m = kFields.decode(decoder);

#include <cmath>
#include <tuple>
#include <type_traits>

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
        writer.string(value.uuidString());
    } else if constexpr (std::is_same_v<T, double>) {
        // A number the encoder refuses is refused with its error.
        if (!std::isfinite(value)) (void)encoder.encodeNested(key, value);
        writer.number(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        if (encoder.options().dateStrategy != DateCodingStrategy::referenceDateSeconds) {
            writer.value(encoder.encodeNested(key, value));
        } else {
            writeMemberValue(writer, encoder, key, value.timeIntervalSinceReferenceDate);
        }
    } else {
        writer.value(encoder.encodeNested(key, value));
    }
}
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
    explicit RecordFields(Fields... fields) : fields_(std::move(fields)...) {}

    // Members that the record does not define become a dataCorrupted error.
    RecordFields refusingUnknownKeys() const {
        RecordFields copy = *this;
        copy.refuseUnknown_ = true;
        return copy;
    }

    void encode(Encoder& encoder, const R& record) const {
        encoder.object();
        std::apply([&](const auto&... f) { (f.encode(encoder, record), ...); }, fields_);
    }

    // The record's object written straight into a document, in declaration order, as `encode`
    // and an unsorted writer give it; `encoder` gives the options and the coding path.
    void write(JSONStreamWriter& writer, const Encoder& encoder, const R& record) const {
        writer.beginObject();
        std::apply([&](const auto&... f) { (f.write(writer, encoder, record), ...); }, fields_);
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
        std::apply([&](const auto&... f) { (f.decode(decoder, record), ...); }, fields_);
    }

    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> out;
        std::apply([&](const auto&... f) { (out.push_back(f.key), ...); }, fields_);
        return out;
    }

private:
    std::tuple<Fields...> fields_;
    bool refuseUnknown_ = false;
};

template <class R, class... Fields>
RecordFields<R, Fields...> recordFields(Fields... fields) {
    return RecordFields<R, Fields...>(std::move(fields)...);
}

}  // namespace zolvat
