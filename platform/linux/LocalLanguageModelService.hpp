#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/LanguageModelService.hpp"

namespace zolvat {
class MainLoop;
}

namespace zolvat::platform {

struct LocalLanguageModelSettings {
    // The user-defaults key of the model file chosen in the settings (a path).
    static constexpr const char* chosenModelKey = "localLanguageModelPath";

    // The bundle's zolvat-model.
    std::filesystem::path program;
    // Where the person puts model files ($XDG_DATA_HOME/Zolvat/Models).
    std::filesystem::path modelsFolder;
    // The file chosen in the settings, read at each use; none or empty for the models folder's.
    std::function<std::optional<std::filesystem::path>()> chosenModel;
    // Each answer (and each load) is bounded by this; the child is killed a moment after it.
    std::chrono::milliseconds answerTimeLimit{std::chrono::seconds(120)};
    // The child ends after this long without a request, giving its memory back.
    std::chrono::milliseconds idleLimit{std::chrono::minutes(3)};
    // The child's address space beyond the model file's own size.
    std::uint64_t memoryBudgetBytes = std::uint64_t{4} << 30;
    // The sampler's seed for every answer; none draws a new one each time, so that asking again
    // can bring a different draft.
    std::optional<std::uint32_t> samplingSeed;
};

// The local model: a GGUF file the person provides, run by zolvat-model, a child process started on
// demand that answers one request at a time over a pipe and is stopped when idle. Generation runs
// on a worker thread of its own; answers come back on the main loop. A file that is missing, is not
// a readable GGUF file or did not load makes the model unavailable with the reason in its
// availability's explanation.
class LocalLanguageModelService final : public LanguageModelService {
public:
    LocalLanguageModelService(MainLoop& loop, LocalLanguageModelSettings settings);
    // Stops the child, cutting short a generation that runs.
    ~LocalLanguageModelService() override;
    LocalLanguageModelService(const LocalLanguageModelService&) = delete;
    LocalLanguageModelService& operator=(const LocalLanguageModelService&) = delete;

    LanguageModelAvailability availability() const override;
    std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) override;

    // The running child, if any; for the tests and the benchmark.
    std::optional<pid_t> childProcessIdentifier() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace zolvat::platform
