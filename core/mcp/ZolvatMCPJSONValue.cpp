/*
 * Converts recursively between the general JSON model and the MCP value model, copying the whole
 * tree in each direction. Signed integers and floating-point numbers keep their separate kinds
 * both ways. The coding functions at the end add no format of their own: they pass the coder's
 * value through these two conversions.
 */
#include "core/mcp/ZolvatMCPJSONValue.hpp"

#include <cmath>

#include "core/mcp/ZolvatMCPWireError.hpp"

namespace zolvat {

// Copies the key into a std::string because the map's default ordering accepts no string_view. The
// returned pointer refers into this object's own map, so it must not outlive this value.
const ZolvatMCPJSONValue* ZolvatMCPJSONValue::find(std::string_view key) const {
    if (!isObject()) return nullptr;
    const Object& object = asObject();
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &it->second;
}

ZolvatMCPJSONValue ZolvatMCPJSONValue::reading(const JSONValue& value) {
    switch (value.type()) {
        case JSONValue::Type::null: return nullptr;
        case JSONValue::Type::boolean: return value.asBool();
        case JSONValue::Type::integer: return static_cast<long long>(value.asInteger());
        // Integers beyond the signed range read as numbers, as they always have here.
        case JSONValue::Type::unsignedInteger: return value.asNumber();
        // NaN and infinity have no JSON spelling, so they are refused here, before a reply could
        // need to write them.
        case JSONValue::Type::number:
            if (!std::isfinite(value.asDouble())) throw ZolvatMCPWireError(ZolvatMCPWireError::Case::malformedJSON);
            return value.asDouble();
        case JSONValue::Type::string: return value.asString();
        case JSONValue::Type::array: {
            Array array;
            array.reserve(value.asArray().size());
            for (const auto& element : value.asArray()) array.push_back(reading(element));
            return array;
        }
        case JSONValue::Type::object: {
            Object object;
            // If a key did come twice, the later member would replace the earlier one.
            for (const auto& [key, member] : value.asObject()) object.insert_or_assign(key, reading(member));
            return object;
        }
    }
    // Every case above returns or throws, so this is reached only by a type outside the
    // enumerators.
    throw ZolvatMCPWireError(ZolvatMCPWireError::Case::malformedJSON);
}

JSONValue ZolvatMCPJSONValue::jsonValue() const {
    switch (kind()) {
        case Kind::null: return nullptr;
        case Kind::boolean: return asBool();
        case Kind::integer: return static_cast<long long>(asInteger());
        case Kind::number: return asNumber();
        case Kind::string: return asString();
        case Kind::array: {
            JSONValue::Array array;
            array.reserve(asArray().size());
            for (const auto& element : asArray()) array.push_back(element.jsonValue());
            return array;
        }
        case Kind::object: {
            // The keys are unique already: the object is built once, in linear time.
            std::vector<JSONObject::Member> members;
            members.reserve(asObject().size());
            for (const auto& [key, member] : asObject()) members.emplace_back(key, member.jsonValue());
            return JSONObject(std::move(members));
        }
    }
    return nullptr;
}

void Coding<ZolvatMCPJSONValue>::encode(Encoder& encoder, const ZolvatMCPJSONValue& value) {
    encoder.value() = value.jsonValue();
}

// Turns the wire error into the decoder's own report. The message can name one cause because a
// number that is not finite is the only listed type that reading refuses.
ZolvatMCPJSONValue Coding<ZolvatMCPJSONValue>::decode(const Decoder& decoder) {
    try {
        return ZolvatMCPJSONValue::reading(decoder.value());
    } catch (const ZolvatMCPWireError&) {
        decoder.dataCorrupted("The JSON value holds a number that is not finite.");
    }
}

}  // namespace zolvat
