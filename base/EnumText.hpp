#pragma once

// Raw texts of plain enumerations. Each enumeration declares, beside itself,
//
//   ZOLVAT_DECLARE_ENUM_TEXT(MissionOrigin)
//
// that is `std::string_view toString(MissionOrigin)` and `fromString<MissionOrigin>(text)`, and
// its source defines both from one table of names in declaration order:
//
//   constexpr std::array<std::string_view, 8> kOriginNames{"manual", ...};
//   ZOLVAT_DEFINE_ENUM_TEXT(MissionOrigin, kOriginNames)
//   ZOLVAT_DEFINE_RAW_TEXT_CODING(MissionOrigin)   // JSON form: the raw text

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/Coding.hpp"

namespace zolvat {

// The case whose raw text is `text`, exactly (letter case included); nullopt otherwise.
template <class E>
std::optional<E> fromString(std::string_view text);

// For enumerations whose cases run 0, 1, 2... in declaration order.
template <class E, std::size_t N>
std::string_view enumRawText(const std::array<std::string_view, N>& names, E value) {
    return names.at(static_cast<std::size_t>(value));
}

template <class E, std::size_t N>
std::optional<E> enumFromRawText(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace zolvat

#define ZOLVAT_DECLARE_ENUM_TEXT(Type)      \
    std::string_view toString(Type value); \
    template <>                            \
    std::optional<Type> fromString<Type>(std::string_view text);

#define ZOLVAT_DEFINE_ENUM_TEXT(Type, names)                                          \
    std::string_view toString(Type value) { return ::zolvat::enumRawText(names, value); } \
    template <>                                                                       \
    std::optional<Type> fromString<Type>(std::string_view text) {                     \
        return ::zolvat::enumFromRawText<Type>(names, text);                          \
    }

// An unknown text is corrupted data naming the type, as the platform decoder reports it.
#define ZOLVAT_DEFINE_RAW_TEXT_CODING(Type)                                                     \
    void Coding<Type>::encode(::zolvat::Encoder& encoder, const Type& value) {                  \
        encoder.encode(toString(value));                                                        \
    }                                                                                           \
    Type Coding<Type>::decode(const ::zolvat::Decoder& decoder) {                               \
        return ::zolvat::decodeRawValue<Type>(decoder, #Type, [](std::string_view text) { return fromString<Type>(text); }); \
    }
