/*
 * Checks the rules for the Home Assistant publishing settings and how their store writes and reads
 * them as a JSON file. Identifier rules are tested on the settings alone through validate; the
 * other tests go through save and load and look at the file's text as well. The fixture gives each
 * test its own temporary folder and a store whose file does not exist yet, so a test has to save
 * or write the file before it can load anything.
 */
#include "core/power/HomeAssistantPublishingConfiguration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using PublishingCase = HomeAssistantPublishingConfigurationStoreError::Case;

// Builds enabled settings of schema 1. Leaving out removals gives an absent list, which is not the
// same as an empty one.
HomeAssistantPublishingConfiguration settings(std::string identifier,
                                              std::optional<std::vector<std::string>> removals = std::nullopt) {
    return {1, true, std::move(identifier), std::move(removals)};
}

// Returns the whole error, because an unsupported schema carries the version that was found.
// Exceptions of other types pass through.
std::optional<HomeAssistantPublishingConfigurationStoreError> publishingRefusal(const std::function<void()>& call) {
    try {
        call();
        return std::nullopt;
    } catch (const HomeAssistantPublishingConfigurationStoreError& error) {
        return error;
    }
}

class HomeAssistantPublishingConfigurationTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    // Declared after folder because its path is built from it, and members are initialized in
    // order of declaration.
    HomeAssistantPublishingConfigurationStore store{folder / "Zolvat" / "home-assistant-publishing.json"};
};

TEST_F(HomeAssistantPublishingConfigurationTests, InstanceIdentifierRule) {
    const HomeAssistantPublishingConfigurationStoreError invalid(PublishingCase::invalidConfiguration);
    // Each bad identifier is tried both as the instance's own name and as a removal entry, since
    // one rule holds for both. Capitals, spaces, dots, non-ASCII letters, an empty name and 49
    // characters all break it.
    for (const std::string& identifier :
         std::vector<std::string>{"Mac", "my mac", "mac.one", "caf\xc3\xa9", "", std::string(49, 'a')}) {
        EXPECT_EQ(publishingRefusal([&] { settings(identifier).validate(); }), invalid) << identifier;
        EXPECT_EQ(publishingRefusal([&] { settings("mac", std::vector<std::string>{identifier}).validate(); }), invalid)
            << identifier;
    }
    EXPECT_EQ(publishingRefusal([&] { settings(std::string(48, 'a')).validate(); }), std::nullopt);
    EXPECT_EQ(publishingRefusal([&] { settings("mac-1_b").validate(); }), std::nullopt);
    auto future = settings("mac");
    future.schemaVersion = 2;
    EXPECT_EQ(publishingRefusal([&] { future.validate(); }), HomeAssistantPublishingConfigurationStoreError::unsupportedSchema(2));
}

TEST_F(HomeAssistantPublishingConfigurationTests, RemovalListIsBoundedAndDistinctAndRefusalsWriteNothing) {
    // Four entries is the most a list may hold, and the instance's own identifier may be one of
    // them.
    const auto four = settings("mac", std::vector<std::string>{"a", "b", "c", "mac"});
    store.save(four);
    EXPECT_EQ(store.load(), four);
    const std::string before = testing::readTextFile(store.fileURL);
    // Five entries are one too many; the second list is short enough but repeats a name. The file
    // must keep its text in both cases, so a refusal has to come before anything is written.
    for (const auto& removals : {std::vector<std::string>{"a", "b", "c", "d", "e"}, std::vector<std::string>{"a", "a"}}) {
        EXPECT_EQ(publishingRefusal([&] { store.save(settings("mac", removals)); }),
                  HomeAssistantPublishingConfigurationStoreError(PublishingCase::invalidConfiguration));
        EXPECT_EQ(testing::readTextFile(store.fileURL), before);
    }
}

TEST_F(HomeAssistantPublishingConfigurationTests, AbsentAndEmptyRemovalListsStayApart) {
    const auto absent = settings("mac");
    const auto empty = settings("mac", std::vector<std::string>{});
    EXPECT_NE(absent, empty);

    store.save(absent);  // the folder does not exist yet
    // An absent list leaves its key out of the file, which lets load tell it from an empty list.
    EXPECT_EQ(testing::readTextFile(store.fileURL).find("discoveryRemovalIdentifiers"), std::string::npos);
    EXPECT_EQ(store.load(), absent);

    store.save(empty);
    const std::string text = testing::readTextFile(store.fileURL);
    EXPECT_EQ(store.load(), empty);
    EXPECT_NE(text.find("\n"), std::string::npos);
    // Searches for the key with its quotes. The comparisons below then check that the keys are
    // written in alphabetical order.
    const auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
    EXPECT_LT(at("discoveryRemovalIdentifiers"), at("instanceIdentifier"));
    EXPECT_LT(at("instanceIdentifier"), at("isEnabled"));
    EXPECT_LT(at("isEnabled"), at("schemaVersion"));
}

TEST_F(HomeAssistantPublishingConfigurationTests, LoadingTolerance) {
    // A file that does not exist is not an error and loads as nullopt.
    EXPECT_EQ(store.load(), std::nullopt);
    std::filesystem::create_directories(store.fileURL.parent_path());

    // An unknown member is ignored, while a schema other than 1 is refused below even though its
    // known members are well formed.
    testing::writeTextFile(store.fileURL, R"({"schemaVersion":1,"isEnabled":false,"instanceIdentifier":"mac","extra":[1]})");
    EXPECT_EQ(store.load(), (HomeAssistantPublishingConfiguration{1, false, "mac", std::nullopt}));

    testing::writeTextFile(store.fileURL, R"({"schemaVersion":2,"isEnabled":false,"instanceIdentifier":"mac"})");
    EXPECT_EQ(publishingRefusal([&] { store.load(); }), HomeAssistantPublishingConfigurationStoreError::unsupportedSchema(2));

    // A missing identifier, a number in place of a boolean, and truncated JSON. The type of the
    // exception is left open.
    for (const char* bad : {R"({"schemaVersion":1,"isEnabled":false})", R"({"schemaVersion":1,"isEnabled":1,"instanceIdentifier":"mac"})", "{"}) {
        testing::writeTextFile(store.fileURL, bad);
        EXPECT_ANY_THROW(store.load()) << bad;
        EXPECT_EQ(testing::readTextFile(store.fileURL), bad);  // left in place
    }
}

}  // namespace
}  // namespace zolvat
