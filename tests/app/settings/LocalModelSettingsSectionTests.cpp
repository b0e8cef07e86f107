/*
 * Drives the section for choosing a local language model the way the UI would: body() builds a
 * tree of nodes, a handler on one of them is called, and body() is called again to see the result.
 * The choice is kept in UserDefaults under chosenModelKey, and the caption, the file panel and the
 * use-folder button follow from it or from the open panel. The status line comes from the
 * availability that the fake service reports.
 */
#include <gtest/gtest.h>

#include "app/settings/LocalModelSettingsSection.hpp"
#include "base/UserDefaults.hpp"
#include "platform/linux/LocalLanguageModelService.hpp"
#include "tests/support/FakeLanguageModelService.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class LocalModelSettingsSectionTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder{"zolvat-local-model-settings"};
    // Stored in a file inside folder, so folder must stay declared first: members are built in
    // this order and destroyed in reverse.
    UserDefaults defaults{folder / "defaults.json"};
    testing::FakeLanguageModelService model;
    LocalModelSettingsSection section{defaults, model, "/home/person/.local/share/Zolvat/Models"};
};

TEST_F(LocalModelSettingsSectionTests, aFileChosenInItsPanelBecomesTheStoredModelUntilTheFolderIsUsedAgain) {
    ui::Node root = section.body();
    EXPECT_EQ(ui::node(root, "settings.local-model.file").text,
              "Model file: the first GGUF file in /home/person/.local/share/Zolvat/Models");
    // With no stored choice there is nothing to go back from, so the button for returning to the
    // folder is absent.
    EXPECT_FALSE(ui::findByIdentifier(root, "settings.local-model.use-folder"));
    EXPECT_FALSE(ui::findByIdentifier(root, "settings.local-model.importer"));  // not presented

    ui::press(ui::node(root, "settings.local-model.choose"));
    root = section.body();
    const ui::Node& importer = ui::node(root, "settings.local-model.importer");
    ASSERT_TRUE(importer.isPresented);
    importer.onChange("/models/qwen2.5-1.5b-instruct-q4_k_m.gguf");
    EXPECT_EQ(defaults.stringForKey(platform::LocalLanguageModelSettings::chosenModelKey),
              "/models/qwen2.5-1.5b-instruct-q4_k_m.gguf");

    root = section.body();
    EXPECT_FALSE(ui::findByIdentifier(root, "settings.local-model.importer"));
    EXPECT_EQ(ui::node(root, "settings.local-model.file").text, "Model file: /models/qwen2.5-1.5b-instruct-q4_k_m.gguf");
    // Dismissing the panel keeps the choice.
    ui::press(ui::node(root, "settings.local-model.choose"));
    // The tree made by body() lives to the end of this statement, long enough to call the handler
    // found in it.
    ui::node(section.body(), "settings.local-model.importer").onDismiss();
    EXPECT_TRUE(section.chosenModel());

    ui::press(ui::node(section.body(), "settings.local-model.use-folder"));
    EXPECT_FALSE(defaults.stringForKey(platform::LocalLanguageModelSettings::chosenModelKey));
    EXPECT_FALSE(ui::findByIdentifier(section.body(), "settings.local-model.use-folder"));
}

TEST_F(LocalModelSettingsSectionTests, theStatusSaysTheModelIsReadyOrWhatIsMissing) {
    EXPECT_EQ(ui::node(section.body(), "settings.local-model.status").text, "The local model is ready.");
    model.availabilityValue = platform::LanguageModelAvailability::unavailable(
        platform::LanguageModelUnavailableReason::modelNotReady, "The model “x.gguf” is not a GGUF model file.");
    // The same section object shows the new text, so availability must be read on each body() and
    // not kept from construction.
    EXPECT_EQ(ui::node(section.body(), "settings.local-model.status").text,
              "The model “x.gguf” is not a GGUF model file.");
}

}  // namespace
}  // namespace zolvat
