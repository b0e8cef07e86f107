#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/ProcessLauncher.hpp"
#include "platform/LocalModelProtocol.hpp"

namespace zolvat::platform {

// One running zolvat-model with its model loaded: requests go in, answers come out, each within a
// time bound beyond which the child is killed. Blocking; used from one worker thread. Destroying
// it ends the child (its input closed, then killed if it lingers) and reaps it.
class LocalModelProcess {
public:
    struct Launch {
        std::filesystem::path program;
        std::filesystem::path model;
        std::uint64_t addressSpaceLimitBytes = 0;
        std::chrono::milliseconds loadTimeLimit{0};
    };

    // Starts the child and waits for its loading report. Throws LanguageModelError: `unavailable`
    // with the child's reason when the model did not load (or the child did not start or report
    // within the bound).
    explicit LocalModelProcess(const Launch& launch);
    ~LocalModelProcess();
    LocalModelProcess(const LocalModelProcess&) = delete;
    LocalModelProcess& operator=(const LocalModelProcess&) = delete;

    // The child's answer. The child is given `request.timeLimit`; when no answer has come a grace
    // period later, or the child ended, it is killed and this throws LanguageModelError
    // (`generationFailed`); the process is then no longer usable (`isUsable()` false).
    LocalModelAnswer exchange(const LocalModelRequest& request);

    bool isUsable() const { return usable_; }
    pid_t processIdentifier() const { return child_.processIdentifier(); }
    // What the child said of its engine when the model loaded.
    const std::string& engineDescription() const { return engineDescription_; }

    // How long after its own time limit the child is given to answer before it is killed.
    static constexpr std::chrono::milliseconds answerGrace{3000};

private:
    // The next line of the child's output, or a throw once `deadline` passes or the output ends.
    std::string readLine(std::chrono::steady_clock::time_point deadline, LanguageModelError::Case failure);
    [[noreturn]] void fail(LanguageModelError::Case failure, const std::string& description);

    ProcessLauncher child_;
    std::string pending_;
    std::string engineDescription_;
    bool usable_ = true;
};

}  // namespace zolvat::platform
