/*
 * Builds the settings section that shows which local model file is in use, reports whether the
 * model is available, and lets the person pick a file or go back to the models folder. The choice
 * lives in one user-defaults key, which is read again on each draw. Button and importer callbacks
 * change that key or the shared state, and the next call to body() picks up the result.
 */
#include "app/settings/LocalModelSettingsSection.hpp"

#include "base/LocalizedStrings.hpp"
#include "base/UserDefaults.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/linux/LocalLanguageModelService.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

LocalModelSettingsSection::LocalModelSettingsSection(UserDefaults& defaults,
                                                     platform::LanguageModelService& languageModel,
                                                     std::filesystem::path modelsFolder)
    : state_(std::make_shared<State>(State{defaults, languageModel, std::move(modelsFolder)})) {}

std::optional<std::filesystem::path> LocalModelSettingsSection::chosenModel() const {
    // A missing key and an empty string both mean that no file is chosen, so callers have a single
    // case to handle.
    auto path = state_->defaults.stringForKey(platform::LocalLanguageModelSettings::chosenModelKey);
    if (!path || path->empty()) return std::nullopt;
    return std::filesystem::path(*path);
}

void LocalModelSettingsSection::handleModelImport(const std::vector<std::filesystem::path>& files) {
    // Cleared before the early return, so a cancelled import also closes the importer.
    state_->isChoosing = false;
    // Dismissal arrives as an empty list and must leave the stored choice alone: after "/m/a.gguf"
    // is picked, a later dismissal keeps that path.
    if (files.empty() || files.front().empty()) return;
    state_->defaults.set(platform::LocalLanguageModelSettings::chosenModelKey, files.front().string());
}

void LocalModelSettingsSection::useModelsFolder() {
    // Removing the key makes chosenModel() return none, which brings back the models folder text
    // and hides this button.
    state_->defaults.removeObject(platform::LocalLanguageModelSettings::chosenModelKey);
}

Node LocalModelSettingsSection::body() const {
    std::shared_ptr<State> state = state_;
    // The callbacks own this copy, so they can outlive the section object; the copy shares state_,
    // so their changes reach the original.
    auto section = std::make_shared<LocalModelSettingsSection>(*this);
    std::optional<std::filesystem::path> chosen = chosenModel();
    Node file = ui::Text(chosen ? localizedFormat("Model file: %@", {chosen->string()})
                                : localizedFormat("Model file: the first GGUF file in %@", {state->modelsFolder.string()}))
                    .set("lineLimit", "2")
                    .id("settings.local-model.file");

    platform::LanguageModelAvailability availability = state->languageModel.availability();
    Node status = ui::Text(availability.isAvailable ? localizedString("The local model is ready.")
                                                    : availability.explanation)
                      .font("caption")
                      .foreground(availability.isAvailable ? "green" : "secondary")
                      .id("settings.local-model.status");

    Node choose = ui::Button(localizedString("Choose Model File\u2026"), [section] { section->chooseModel(); });
    choose.id("settings.local-model.choose");
    Node buttons = ui::HStack({std::move(choose)});
    buttons.set("alignment", "center");
    if (chosen) {
        Node folder = ui::Button(localizedString("Use Models Folder"), [section] { section->useModelsFolder(); });
        buttons.add(folder.id("settings.local-model.use-folder"));
    }

    Node importer = ui::Container(NodeKind::sheet, localizedString("Choose Model File\u2026"), {});
    importer.isPresented = state->isChoosing;
    importer.onChange = [section](const std::string& path) { section->handleModelImport({path}); };
    importer.onDismiss = [section] { section->handleModelImport({}); };
    importer.set("presentation", "fileImporter")
        .set("allowedContentTypes", "item")
        .set("allowsMultipleSelection", "false")
        .id("settings.local-model.importer");

    Node column = ui::VStack({std::move(file), std::move(status), std::move(buttons), std::move(importer)}, 8);
    column.set("alignment", "leading");
    return ui::Container(NodeKind::section, localizedString("Local Model"), {std::move(column)});
}

}  // namespace zolvat
