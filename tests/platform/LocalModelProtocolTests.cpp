/*
 * Checks the text protocol through which requests for a local language model and its answers
 * travel, one JSON document a line. It covers the JSON schema built from a generation schema,
 * round trips of requests and answers, and the repair of text that is not valid UTF-8. The
 * remaining tests read documents as a model may spell them and refuse lines that do not fit the
 * protocol. Damaged characters are replaced, while a wrong structure is an error.
 */
#include <gtest/gtest.h>

#include "platform/LocalModelProtocol.hpp"

namespace zolvat::platform {
namespace {

TEST(LocalModelProtocolTests, theSchemaBecomesAClosedObjectOfItsPropertiesWithEnumerationsAndBoundedStrings) {
    // The first property is free text and gets a maxLength of 200; the second lists its values and
    // gets an enum with no length. Its description comes from the fourth field, as its second is
    // empty.
    const GenerationSchema schema{"Generated",
                                  "A record",
                                  {{"title", "A short title", {}, {}},
                                   {"family", {}, {"processExit", "fileStable"}, "The kind of evidence"}}};
    // Sorted keys make the output comparable as text. Sorting applies to object keys only:
    // "family" comes before "title" in the properties, while the required array keeps the order of
    // declaration.
    EXPECT_EQ(writeJSON(generationJSONSchema(schema), {.sortedKeys = true}),
              R"({"additionalProperties":false,"description":"A record","properties":{"family":{"description":)"
              R"("The kind of evidence","enum":["processExit","fileStable"],"type":"string"},"title":{"description":)"
              R"("A short title","maxLength":200,"type":"string"}},"required":["title","family"],"title":"Generated",)"
              R"("type":"object"})");
}

TEST(LocalModelProtocolTests, requestsAndAnswersCrossAsOneLineEach) {
    // The seeds are none, the smallest and the largest 32-bit value. Zero has to survive as a seed
    // of its own and not turn into an absent one.
    for (const std::optional<std::uint32_t> seed : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(0),
                                                    std::optional<std::uint32_t>(4294967295u)}) {
        const LocalModelRequest request{"Be brief.\nNever invent.", "Keep awake until \"render\" ends",
                                        JSONObject{{"type", "object"}}, true, std::chrono::milliseconds(2500), seed};
        const std::string line = encodeLocalModelRequest(request);
        // The first newline found is the last character, so there is no other. The line break
        // inside the instructions must have been escaped, or the reader would take one request for
        // two.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(decodeLocalModelRequest(line.substr(0, line.size() - 1)), request);
    }

    const std::vector<LocalModelAnswer> answers{
        {JSONObject{{"first", "Which model?"}}, std::nullopt, {}},
        {nullptr, std::nullopt, "llama.cpp"},
        LocalModelAnswer::failed(LanguageModelError::Case::unavailable, "tensor data is not within file bounds"),
    };
    for (const LocalModelAnswer& answer : answers) {
        const std::string encoded = encodeLocalModelAnswer(answer);
        ASSERT_EQ(encoded.find('\n'), encoded.size() - 1);
        // The answer is decoded with its newline still attached, while the request above is
        // decoded without it.
        EXPECT_EQ(decodeLocalModelAnswer(encoded), answer);
    }
}

TEST(LocalModelProtocolTests, aDescriptionQuotingTextCutInsideACharacterStillCrossesReadable) {
    // A parser's message about the model's text quotes the bytes it last read, which may end inside
    // a character or hold a byte no UTF-8 has.
    const std::string cut = "invalid string: last read: '\"Росси\xd0";
    // The literal is split before the b because a hexadecimal escape takes every hex digit that
    // follows; in one piece it would read as \xfeb, which does not fit a char.
    const std::string stray = "last read: '\"a\xff\xfe" "b";
    for (const std::string& description : {cut, stray}) {
        const auto answer = LocalModelAnswer::failed(LanguageModelError::Case::decodingFailure, description);
        const LocalModelAnswer read = decodeLocalModelAnswer(encodeLocalModelAnswer(answer));
        EXPECT_EQ(read.failure, LanguageModelError::Case::decodingFailure);
        // EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
        EXPECT_NE(read.description.find("\xef\xbf\xbd"), std::string::npos) << read.description;
    }
    // Each bad byte gets a replacement of its own, so FF FE turns into two of them and the b
    // behind them is kept.
    EXPECT_EQ(decodeLocalModelAnswer(encodeLocalModelAnswer(LocalModelAnswer::failed(
                                         LanguageModelError::Case::decodingFailure, stray)))
                  .description,
              "last read: '\"a\xef\xbf\xbd\xef\xbf\xbd" "b");
}

TEST(LocalModelProtocolTests, whateverTheModelSpellsWithinItsGrammarReadsAsADocument) {
    struct Case {
        const char* name;
        std::string generated;
        std::string value;
    };
    const std::string replacement = "\xef\xbf\xbd";
    const std::vector<Case> cases{
        {"a character cut by the answer's bound", "{\"a\":\"Ros\xd0\"}", "Ros" + replacement},
        {"a byte no UTF-8 has", "{\"a\":\"x\xff\"}", "x" + replacement},
        {"a lone high surrogate", R"({"a":"x\ud83d"})", "x" + replacement},
        {"a lone low surrogate", R"({"a":"\uDE00y"})", replacement + "y"},
        {"a high surrogate before another escape", R"({"a":"\ud83d\n"})", replacement + "\n"},
        {"a pair", R"({"a":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
        {"an escaped backslash before a u", R"({"a":"\\ud800"})", "\\ud800"},
        {"a cut escape", R"({"a":"\ud8"})", ""},
    };
    for (const Case& generated : cases) {
        SCOPED_TRACE(generated.name);
        if (generated.value.empty()) {
            EXPECT_THROW(parseGeneratedDocument(generated.generated), JSONError);
            continue;
        }
        const JSONValue document = parseGeneratedDocument(generated.generated);
        ASSERT_TRUE(document.isObject());
        EXPECT_EQ(document.find("a")->asString(), generated.value);
    }
    // The model's document stays bounded: a repeated key or deep nesting is no answer.
    EXPECT_THROW(parseGeneratedDocument(R"({"a":"x","a":"y"})"), JSONError);
    EXPECT_THROW(parseGeneratedDocument(std::string(17, '[') + std::string(17, ']')), JSONError);
}

TEST(LocalModelProtocolTests, aLineThatIsNoDocumentOfTheProtocolIsRefused) {
    // In turn: nothing, no JSON, an array where an object belongs, an unknown kind of failure, a
    // failure with no description, and a description that is a number.
    for (const char* line : {"", "not json", "[]", R"({"content":{},"failure":"crashed","description":"x"})",
                             R"({"failure":"unavailable"})", R"({"content":null,"description":7})"}) {
        SCOPED_TRACE(line);
        EXPECT_THROW(decodeLocalModelAnswer(line), LocalModelProtocolError);
    }
    // The first line lacks the time limit and the second sets it to 0; then come instructions of
    // the wrong type and seeds just outside the 32-bit range. 4294967296 is one more than the
    // largest seed that round-trips above.
    for (const char* line : {R"({"instructions":"","prompt":"","schema":{},"includeSchemaInPrompt":true})",
                             R"({"instructions":"","prompt":"","schema":{},"includeSchemaInPrompt":true,"timeLimitMilliseconds":0})",
                             R"({"instructions":1,"prompt":"","schema":{},"includeSchemaInPrompt":true,"timeLimitMilliseconds":5})",
                             R"({"instructions":"","prompt":"","schema":{},"includeSchemaInPrompt":true,"timeLimitMilliseconds":5,"samplingSeed":-1})",
                             R"({"instructions":"","prompt":"","schema":{},"includeSchemaInPrompt":true,"timeLimitMilliseconds":5,"samplingSeed":4294967296})"}) {
        SCOPED_TRACE(line);
        EXPECT_THROW(decodeLocalModelRequest(line), LocalModelProtocolError);
    }
}

}  // namespace
}  // namespace zolvat::platform
