/*
 * Tests the step that turns a tool name and raw JSON arguments into a typed, digested call, and
 * the catalog that describes the same tools to clients. Helpers parse a JSON text into an argument
 * object and pass it to the validation, and a table pairs each text with the error case it must
 * raise. Other tests look at the typed arguments and at the SHA-256 digest that identifies a call.
 * The catalog tests compare order, hints and schemas, whose limits mirror those in the table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/JSONValue.hpp"
#include "core/mcp/ZolvatMCPToolCatalog.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"
#include "core/mcp/ZolvatMCPWireCodec.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ToolCallCase = ZolvatMCPToolArgumentError::Case;
using ToolCallArguments = ZolvatMCPToolArguments;

// Expects a text whose top level is an object; the tests pass nothing else.
ZolvatMCPJSONValue::Object arguments(const std::string& json) {
    return ZolvatMCPJSONValue::reading(parseJSON(json)).asObject();
}

ZolvatMCPValidatedToolCall validatedCall(ZolvatMCPTool tool, const std::string& json) {
    return validateToolCall(tool, arguments(json));
}

// Drops the validated call and keeps only the failure, so nullopt means the arguments were
// accepted.
std::optional<ToolCallCase> toolCallFailure(ZolvatMCPTool tool, const std::string& json) {
    return testing::thrownCase<ZolvatMCPToolArgumentError>([&] { validatedCall(tool, json); });
}

// Adds quotes but escapes nothing, so the text must hold no quotation mark, backslash or control
// character.
std::string jsonString(const std::string& text) { return "\"" + text + "\""; }

struct ValidationCase {
    ZolvatMCPTool tool;
    std::string arguments;
    // nullopt marks a row that must pass.
    std::optional<ToolCallCase> failure;
};

TEST(ZolvatMCPValidatedToolCallTests, ChecksEachToolsArgumentsAndBounds) {
    using T = ZolvatMCPTool;
    // The name limit counts bytes of UTF-8: 40 of these characters make 40 * 3 = 120 bytes and
    // pass, while 41 make 123 and fail, although 41 characters would be far below a limit of 120
    // characters.
    const std::string e3 = "\xe2\x82\xac";  // a three-byte character
    std::string name40, name41;
    for (int i = 0; i < 40; ++i) name40 += e3;
    name41 = name40 + e3;
    // The rows also settle less obvious rules. When a required argument is missing and an unknown
    // one is present, the missing one is reported. 60.0 is refused although its value is whole, so
    // a duration has to be written as an integer. In the raw literals \n and \t reach the parser
    // as JSON escapes, so those names hold real control characters once decoded. Mission
    // identifiers may mix upper and lower case but need their hyphens and no braces.
    const ValidationCase cases[] = {
        {T::status, "{}", std::nullopt},
        {T::status, R"({"verbose":true})", ToolCallCase::unexpectedArguments},
        {T::latestReceipt, R"({"x":null})", ToolCallCase::unexpectedArguments},
        {T::emergencyStop, R"({"reason":"now"})", ToolCallCase::unexpectedArguments},

        {T::startMission, R"({"name":"Render","durationMinutes":1})", std::nullopt},
        {T::startMission, R"({"name":"Render","durationMinutes":1440,"keepDisplayAwake":true})", std::nullopt},
        {T::startMission, R"({"name":"Render","durationMinutes":0})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":"Render","durationMinutes":1441})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":"Render","durationMinutes":60.5})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":"Render","durationMinutes":60.0})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":"Render","durationMinutes":"60"})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"durationMinutes":60})", ToolCallCase::missingArgument},
        {T::startMission, R"({"durationMinutes":60,"extra":1})", ToolCallCase::missingArgument},
        {T::startMission, R"({"name":"Render","durationMinutes":60,"extra":1})", ToolCallCase::unexpectedArguments},
        {T::startMission, R"({"name":"Render","durationMinutes":60,"keepDisplayAwake":"true"})",
         ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":)" + jsonString(std::string(120, 'n')) + R"(,"durationMinutes":5})", std::nullopt},
        {T::startMission, R"({"name":)" + jsonString(std::string(121, 'n')) + R"(,"durationMinutes":5})",
         ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":)" + jsonString(name40) + R"(,"durationMinutes":5})", std::nullopt},
        {T::startMission, R"({"name":)" + jsonString(name41) + R"(,"durationMinutes":5})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":" Render","durationMinutes":5})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":"Render\n","durationMinutes":5})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":"Ren\tder","durationMinutes":5})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":"","durationMinutes":5})", ToolCallCase::invalidArgument},
        {T::startMission, R"({"name":7,"durationMinutes":5})", ToolCallCase::invalidArgument},

        {T::stopMission, R"({"missionID":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"})", std::nullopt},
        {T::stopMission, R"({"missionID":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"})", std::nullopt},
        {T::stopMission, R"({"missionID":"6F1c2A3b-4d5E-4f60-8A9b-0c1D2e3F4a5B"})", std::nullopt},
        {T::stopMission, R"({"missionID":"6f1c2a3b4d5e4f608a9b0c1d2e3f4a5b"})", ToolCallCase::invalidArgument},
        {T::stopMission, R"({"missionID":"{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"})", ToolCallCase::invalidArgument},
        {T::stopMission, R"({"missionID":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5"})", ToolCallCase::invalidArgument},
        {T::stopMission, R"({"missionID":42})", ToolCallCase::invalidArgument},
        {T::stopMission, "{}", ToolCallCase::missingArgument},

        {T::setEnergyProfile, R"({"profile":"quiet"})", std::nullopt},
        {T::setEnergyProfile, R"({"profile":"performance"})", std::nullopt},
        {T::setEnergyProfile, R"({"profile":"Quiet"})", ToolCallCase::invalidArgument},
        {T::setEnergyProfile, R"({"profile":"turbo"})", ToolCallCase::invalidArgument},
        {T::setEnergyProfile, R"({"profile":"quiet","why":"x"})", ToolCallCase::unexpectedArguments},
    };
    for (const auto& testCase : cases) {
        // The arguments are printed with the tool because the rows have no names of their own.
        EXPECT_EQ(toolCallFailure(testCase.tool, testCase.arguments), testCase.failure)
            << toString(testCase.tool) << " " << testCase.arguments;
    }
}

TEST(ZolvatMCPValidatedToolCallTests, TypesTheArgumentsAsReceived) {
    // keepDisplayAwake is left out of the JSON and must come back as false.
    EXPECT_EQ(validatedCall(ZolvatMCPTool::startMission, R"({"name":"Render","durationMinutes":45})").arguments,
              (ToolCallArguments{ToolCallArguments::StartMission{"Render", 45, false}}));
    // The call is given lower-case digits and the expected value upper-case ones; both spell one
    // UUID, so the typed values are equal.
    EXPECT_EQ(validatedCall(ZolvatMCPTool::stopMission, R"({"missionID":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"})").arguments,
              (ToolCallArguments{ToolCallArguments::StopMission{*UUID::fromString("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B")}}));
    EXPECT_EQ(validatedCall(ZolvatMCPTool::setEnergyProfile, R"({"profile":"sustain"})").arguments,
              (ToolCallArguments{ToolCallArguments::SetEnergyProfile{"sustain"}}));
    EXPECT_EQ(validatedCall(ZolvatMCPTool::emergencyStop, "{}").arguments, (ToolCallArguments{ToolCallArguments::None{}}));
}

TEST(ZolvatMCPValidatedToolCallTests, DigestsTheCanonicalFormOfToolAndArguments) {
    // SHA-256 of {"arguments":{"durationMinutes":30,"name":"Render"},"tool":"zolvat_start_mission"}
    EXPECT_EQ(validatedCall(ZolvatMCPTool::startMission, "{ \"name\" : \"Render\",\n \"durationMinutes\" : 30 }").requestSHA256,
              "e0125d56ffb7e3aad1a6b9ffa4d873e7bc0db2c5a4a1442a7d7b25e9bb3dd74c");
    EXPECT_EQ(validatedCall(ZolvatMCPTool::status, "{}").requestSHA256,
              "6dfbaa9349a834ca488ccf071662fc5d33d60156f95bc98c318023832aad3ed2");

    // Binds the tool, so the digests below can differ only through the arguments. A change in the
    // case of one letter in the name must already give a different digest.
    auto digest = [](const std::string& json) { return validatedCall(ZolvatMCPTool::startMission, json).requestSHA256; };
    EXPECT_NE(digest(R"({"name":"Render","durationMinutes":30})"), digest(R"({"name":"render","durationMinutes":30})"));
    // The default written out is a different call from the default left out.
    EXPECT_NE(digest(R"({"name":"Render","durationMinutes":30})"),
              digest(R"({"name":"Render","durationMinutes":30,"keepDisplayAwake":false})"));
}

TEST(ZolvatMCPToolCatalogTests, ListsTheToolsInCatalogOrderWithTheirHints) {
    const auto& all = ZolvatMCPToolCatalog::descriptors();
    const auto& reads = ZolvatMCPToolCatalog::readOnlyDescriptors();
    // The sizes are asserted before the loop because it indexes both lists, and a short one would
    // be read past its end.
    ASSERT_EQ(all.size(), 8u);
    ASSERT_EQ(reads.size(), 4u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The catalog must follow the order of allZolvatMCPTools, in which the four reading tools
        // come first. That is why i < 4 decides the read-only and idempotent hints, and why the
        // read-only list equals the start of the full one. A new tool put among the first four
        // shifts these checks and the fixed indexes below.
        ZolvatMCPTool tool = allZolvatMCPTools[i];
        EXPECT_EQ(all[i].name, toString(tool));
        EXPECT_EQ(all[i].annotations.readOnlyHint, i < 4);
        EXPECT_EQ(all[i].annotations.idempotentHint, i < 4);
        EXPECT_EQ(all[i].annotations.destructiveHint,
                  tool == ZolvatMCPTool::stopMission || tool == ZolvatMCPTool::emergencyStop);
        EXPECT_FALSE(all[i].annotations.openWorldHint);
        if (i < 4) {
            EXPECT_EQ(reads[i], all[i]);
        }
    }
    EXPECT_EQ(ZolvatMCPWireCodec::encodeJSONValue(all[0].jsonValue()),
              R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},)"
              R"("description":"Returns bounded current mission and safety status.",)"
              R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},)"
              R"("name":"zolvat_status","title":"Read Zolvat status"})");
    // Index 4 is the tool that starts a mission. The encoder sorts object keys but leaves arrays
    // in order, so "required" keeps the name ahead of the duration. keepDisplayAwake is missing
    // from that list because it may be left out. The bounds 1 to 1440 are those the validation
    // table tests with 0 and 1441.
    EXPECT_EQ(ZolvatMCPWireCodec::encodeJSONValue(all[4].inputSchema),
              R"({"additionalProperties":false,"properties":{)"
              R"("durationMinutes":{"maximum":1440,"minimum":1,"type":"integer"},)"
              R"("keepDisplayAwake":{"type":"boolean"},)"
              R"("name":{"maxLength":120,"minLength":1,"type":"string"}},)"
              R"("required":["name","durationMinutes"],"type":"object"})");
    // Index 6 is the tool that sets the energy profile. Its enum lists the exact lower-case
    // spellings, in keeping with the table's refusal of "Quiet".
    EXPECT_EQ(ZolvatMCPWireCodec::encodeJSONValue(all[6].inputSchema),
              R"({"additionalProperties":false,"properties":{"profile":{"enum":["quiet","balanced","sustain","performance"],)"
              R"("type":"string"}},"required":["profile"],"type":"object"})");
}

}  // namespace
}  // namespace zolvat
