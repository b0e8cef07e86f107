#pragma once

// Enumerations stored by their raw text. Each enumeration E declares beside itself
//   std::string_view toString(E);
//   template <> std::optional<E> fromString<E>(std::string_view);
// and defines both from one table of `RawValueName<E>` with `rawValueText` / `rawValueFrom`.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zolvat {

// Exact, case-sensitive match of one raw text; nullopt for anything else.
template <class E>
std::optional<E> fromString(std::string_view text);

template <class E>
struct RawValueName {
    E value;
    std::string_view text;
};

template <class E, std::size_t N>
constexpr std::string_view rawValueText(const RawValueName<E> (&names)[N], E value) {
    for (const auto& name : names) {
        if (name.value == value) return name.text;
    }
    return {};
}

template <class E, std::size_t N>
constexpr std::optional<E> rawValueFrom(const RawValueName<E> (&names)[N], std::string_view text) {
    for (const auto& name : names) {
        if (name.text == text) return name.value;
    }
    return std::nullopt;
}

}  // namespace zolvat

// The JSON form of a raw-text enumeration (in a source that includes "base/Coding.hpp"):
// its raw text, and the platform's dataCorrupted error naming the type for an unknown text.
#define ZOLVAT_DEFINE_RAW_VALUE_CODING(Type)                                                             \
    void Coding<Type>::encode(::zolvat::Encoder& encoder, const Type& value) { encoder.encode(toString(value)); } \
    Type Coding<Type>::decode(const ::zolvat::Decoder& decoder) {                                         \
        return ::zolvat::decodeRawValue<Type>(decoder, #Type, ::zolvat::fromString<Type>);              \
    }
