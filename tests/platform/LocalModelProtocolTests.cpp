#include <gtest/gtest.h>

#include "platform/LocalModelProtocol.hpp"

namespace zolvat::platform {
namespace {

TEST(LocalModelProtocolTests, theSchemaBecomesAClosedObjectOfItsPropertiesWithEnumerationsAndBoundedStrings) {
    const GenerationSchema schema{"Generated",
                                  "A record",
                                  {{"title", "A short title", {}, {}},
                                   {"family", {}, {"processExit", "fileStable"}, "The kind of evidence"}}};
    EXPECT_EQ(writeJSON(generationJSONSchema(schema), {.sortedKeys = true}),
              R"({"additionalProperties":false,"description":"A record","properties":{"family":{"description":)"
              R"("The kind of evidence","enum":["processExit","fileStable"],"type":"string"},"title":{"description":)"
              R"("A short title","maxLength":200,"type":"string"}},"required":["title","family"],"title":"Generated",)"
              R"("type":"object"})");
}

TEST(LocalModelProtocolTests, requestsAndAnswersCrossAsOneLineEach) {
    const LocalModelRequest request{"Be brief.\nNever invent.", "Keep awake until \"render\" ends",
                                    JSONObject{{"type", "object"}}, true, std::chrono::milliseconds(2500)};
    const std::string line = encodeLocalModelRequest(request);
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(decodeLocalModelRequest(line.substr(0, line.size() - 1)), request);

    const std::vector<LocalModelAnswer> answers{
        {JSONObject{{"first", "Which model?"}}, std::nullopt, {}},
        {nullptr, std::nullopt, "llama.cpp"},
        LocalModelAnswer::failed(LanguageModelError::Case::unavailable, "tensor data is not within file bounds"),
    };
    for (const LocalModelAnswer& answer : answers) {
        const std::string encoded = encodeLocalModelAnswer(answer);
        ASSERT_EQ(encoded.find('\n'), encoded.size() - 1);
        EXPECT_EQ(decodeLocalModelAnswer(encoded), answer);
    }
}

TEST(LocalModelProtocolTests, aDescriptionQuotingTextCutInsideACharacterStillCrossesReadable) {
    // A parser's message about the model's text quotes the bytes it last read, which may end inside
    // a character or hold a byte no UTF-8 has.
    const std::string cut = "invalid string: last read: '\"Росси\xd0";
    const std::string stray = "last read: '\"a\xff\xfe" "b";
    for (const std::string& description : {cut, stray}) {
        const auto answer = LocalModelAnswer::failed(LanguageModelError::Case::decodingFailure, description);
        const LocalModelAnswer read = decodeLocalModelAnswer(encodeLocalModelAnswer(answer));
        EXPECT_EQ(read.failure, LanguageModelError::Case::decodingFailure);
        EXPECT_NE(read.description.find("\xef\xbf\xbd"), std::string::npos) << read.description;
    }
    EXPECT_EQ(decodeLocalModelAnswer(encodeLocalModelAnswer(LocalModelAnswer::failed(
                                         LanguageModelError::Case::decodingFailure, stray)))
                  .description,
              "last read: '\"a\xef\xbf\xbd\xef\xbf\xbd" "b");
}

TEST(LocalModelProtocolTests, aLineThatIsNoDocumentOfTheProtocolIsRefused) {
    for (const char* line : {"", "not json", "[]", R"({"content":{},"failure":"crashed","description":"x"})",
                             R"({"failure":"unavailable"})", R"({"content":null,"description":7})"}) {
        SCOPED_TRACE(line);
        EXPECT_THROW(decodeLocalModelAnswer(line), LocalModelProtocolError);
    }
    for (const char* line : {R"({"instructions":"","prompt":"","schema":{},"includeSchemaInPrompt":true})",
                             R"({"instructions":"","prompt":"","schema":{},"includeSchemaInPrompt":true,"timeLimitMilliseconds":0})",
                             R"({"instructions":1,"prompt":"","schema":{},"includeSchemaInPrompt":true,"timeLimitMilliseconds":5})"}) {
        SCOPED_TRACE(line);
        EXPECT_THROW(decodeLocalModelRequest(line), LocalModelProtocolError);
    }
}

}  // namespace
}  // namespace zolvat::platform
