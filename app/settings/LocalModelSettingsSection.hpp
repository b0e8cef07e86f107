#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ui/Node.hpp"

namespace zolvat {

class UserDefaults;
namespace platform {
class LanguageModelService;
}

// The General tab's choice of the local model file: the file chosen here (stored as a setting) or,
// without one, the first GGUF file of the models folder, with the model's availability below. It
// keeps only whether its file chooser is open; the choice is read again each time it draws.
class LocalModelSettingsSection {
public:
    LocalModelSettingsSection(UserDefaults& defaults, platform::LanguageModelService& languageModel,
                              std::filesystem::path modelsFolder);

    ui::Node body() const;

    std::optional<std::filesystem::path> chosenModel() const;
    void chooseModel() { state_->isChoosing = true; }
    // The chooser's answer: the first chosen file becomes the model; none keeps the earlier one.
    void handleModelImport(const std::vector<std::filesystem::path>& files);
    // Back to the first GGUF file of the models folder.
    void useModelsFolder();
    bool isChoosing() const { return state_->isChoosing; }

private:
    struct State {
        UserDefaults& defaults;
        platform::LanguageModelService& languageModel;
        std::filesystem::path modelsFolder;
        bool isChoosing = false;
    };
    // The body's actions hold the state, so a drawn tree outlives no one.
    std::shared_ptr<State> state_;
};

}  // namespace zolvat
