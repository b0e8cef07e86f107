/*
 * Answers prompts with a language model that runs in a child process, started on the first request
 * and kept for later ones. Sessions and the service share one Core, whose serial queue does the
 * slow work: it picks the model file, starts or reuses the child and exchanges one request for one
 * answer. Results return to the main thread through a promise or a post to the main loop, and the
 * idle timer is then set again. When that timer fires, the child is stopped, and the next request
 * starts a new one.
 */
#include "platform/linux/LocalLanguageModelService.hpp"

#include <signal.h>

#include <atomic>
#include <future>
#include <mutex>

#include "base/LocalizedStrings.hpp"
#include "base/MainLoop.hpp"
#include "base/SerialQueue.hpp"
#include "platform/LocalModelProtocol.hpp"
#include "platform/linux/LocalModelFile.hpp"
#include "platform/linux/LocalModelProcess.hpp"

namespace zolvat::platform {

// Shared ownership lets queued jobs and sessions keep this state alive after the service itself is
// gone.
struct LocalLanguageModelService::Core : std::enable_shared_from_this<Core> {
    MainLoop& loop;
    const LocalLanguageModelSettings settings;
    SerialQueue queue{"local-language-model"};

    // Worker thread only.
    std::unique_ptr<LocalModelProcess> process;
    // Set and cleared together with `process`; a request for a different identity makes the
    // running child unfit.
    std::optional<LocalModelFile::Identity> processFile;

    // Shared with the main thread.
    mutable std::mutex mutex;
    // The last file whose child failed to start, with the text shown for it; both are guarded by
    // `mutex`.
    std::optional<LocalModelFile::Identity> failedFile;
    std::string failedFileReason;
    // 0 means no child. The worker writes it and the main thread reads it, hence the atomic.
    std::atomic<pid_t> childPID{0};
    std::atomic<bool> stopping{false};

    // Main thread only.
    Timer idleTimer;

    Core(MainLoop& loop, LocalLanguageModelSettings settings) : loop(loop), settings(std::move(settings)) {}

    // Evaluated afresh on each call, so a changed choice applies from the next request. Both
    // threads come here, so `chosenModel` must bear being called from either.
    LocalModelFile::Choice choice() const {
        return LocalModelFile::choose(settings.chosenModel ? settings.chosenModel() : std::nullopt,
                                      settings.modelsFolder);
    }

    // Starts nothing: a file counts as available until loading it has failed, and a choice with
    // another identity is not held back by that failure.
    LanguageModelAvailability availability() const {
        LocalModelFile::Choice chosen = choice();
        if (!chosen.file) {
            return LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::modelNotReady, chosen.problem);
        }
        std::lock_guard lock(mutex);
        if (failedFile && *failedFile == *chosen.file) {
            return LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::modelNotReady,
                                                          failedFileReason);
        }
        return LanguageModelAvailability::available();
    }

    // Worker thread: the child for `file`, started (and its model loaded) when none runs for it.
    LocalModelProcess& processFor(const LocalModelFile::Identity& file) {
        // The old child goes before a new one starts, so two models are not held at once.
        if (process && (!process->isUsable() || !processFile || !(*processFile == file))) stopProcess();
        if (process) return *process;
        // The third value grows with the model: a file of 4,000,000,000 bytes and a budget of
        // 2,000,000,000 give 6,000,000,000.
        LocalModelProcess::Launch launch{settings.program, file.path,
                                         static_cast<std::uint64_t>(file.size) + settings.memoryBudgetBytes,
                                         settings.answerTimeLimit};
        try {
            process = std::make_unique<LocalModelProcess>(launch);
        } catch (const LanguageModelError& error) {
            // The lock lasts through the throw below, which still reads the shared reason.
            std::lock_guard lock(mutex);
            failedFile = file;
            failedFileReason = localizedFormat("The model “%@” could not be loaded: %@",
                                               {file.path.filename().string(), error.what()});
            throw LanguageModelError(LanguageModelError::Case::unavailable, failedFileReason);
        }
        processFile = file;
        childPID = process->processIdentifier();
        return *process;
    }

    void stopProcess() {
        // Cleared before the process object goes, so that the main thread no longer picks up a pid
        // about to be given up.
        childPID = 0;
        process.reset();
        processFile.reset();
    }

    // Worker thread: one request, one answer.
    JSONValue answer(const std::string& instructions, const std::string& prompt, const GenerationSchema& schema,
                     bool includeSchemaInPrompt) {
        // Requests still queued when the service is destroyed end here instead of starting another
        // child.
        if (stopping) throw LanguageModelError(LanguageModelError::Case::unavailable, "The local model is stopping");
        LocalModelFile::Choice chosen = choice();
        if (!chosen.file) throw LanguageModelError(LanguageModelError::Case::unavailable, chosen.problem);
        LocalModelProcess& child = processFor(*chosen.file);
        LocalModelAnswer answer = [&] {
            try {
                return child.exchange({instructions, prompt, generationJSONSchema(schema), includeSchemaInPrompt,
                                       settings.answerTimeLimit, settings.samplingSeed});
            } catch (const LanguageModelError&) {
                // A thrown error means the exchange itself broke, so the child is dropped and the
                // next request starts afresh. A failure reported inside the answer leaves the
                // child running.
                stopProcess();
                throw;
            }
        }();
        if (answer.failure) throw LanguageModelError(*answer.failure, answer.description);
        return std::move(answer.content);
    }

    // Main thread: the idle bound starts again after each answer.
    void restartIdleTimer() {
        // A weak reference keeps a pending timer from prolonging the Core's life. The stop is
        // queued because `process` belongs to the worker; a request queued after it simply starts
        // a new child.
        std::weak_ptr<Core> weak = weak_from_this();
        idleTimer = loop.scheduleTimer(settings.idleLimit, TimerRepeat::once, [weak] {
            if (auto core = weak.lock()) core->queue.submit([core] { core->stopProcess(); });
        });
    }
};

namespace {

class LocalLanguageModelSession final : public LanguageModelSession {
public:
    LocalLanguageModelSession(std::shared_ptr<LocalLanguageModelService::Core> core, std::string instructions)
        : core_(std::move(core)), instructions_(std::move(instructions)) {}

    // Blocks the calling thread until the worker is done, which is why the job may capture locals
    // by reference. Call it on the main thread, which owns the idle timer; from the worker it
    // would wait for itself.
    JSONValue respond(const std::string& prompt, const GenerationSchema& schema, bool includeSchemaInPrompt) override {
        core_->idleTimer.invalidate();
        std::promise<JSONValue> result;
        const bool queued = core_->queue.submit([&] {
            try {
                result.set_value(core_->answer(instructions_, prompt, schema, includeSchemaInPrompt));
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        });
        if (!queued) throw LanguageModelError(LanguageModelError::Case::unavailable, "The local model has stopped");
        auto finished = [core = core_] { core->restartIdleTimer(); };
        try {
            JSONValue content = result.get_future().get();
            finished();
            return content;
        } catch (...) {
            finished();
            throw;
        }
    }

    void respondAsynchronously(const std::string& prompt, const GenerationSchema& schema, bool includeSchemaInPrompt,
                               Completion completion) override {
        core_->idleTimer.invalidate();
        auto core = core_;
        // Captures copies, since the caller's arguments may be gone by the time the job runs.
        const bool queued = core->queue.submit(
            [core, instructions = instructions_, prompt, schema, includeSchemaInPrompt, completion] {
                JSONValue content;
                std::exception_ptr failure;
                try {
                    content = core->answer(instructions, prompt, schema, includeSchemaInPrompt);
                } catch (...) {
                    failure = std::current_exception();
                }
                core->loop.post([core, completion, content = std::move(content), failure]() mutable {
                    // The timer is set before the completion runs, so that a new request made
                    // inside the completion can cancel it.
                    core->restartIdleTimer();
                    completion(std::move(content), failure);
                });
            });
        if (!queued) {
            // A refused request completes at once, before this call returns, and not through the
            // loop.
            completion(nullptr, std::make_exception_ptr(
                                    LanguageModelError(LanguageModelError::Case::unavailable, "The local model has stopped")));
        }
    }

private:
    std::shared_ptr<LocalLanguageModelService::Core> core_;
    std::string instructions_;
};

}  // namespace

LocalLanguageModelService::LocalLanguageModelService(MainLoop& loop, LocalLanguageModelSettings settings)
    : core_(std::make_shared<Core>(loop, std::move(settings))) {}

LocalLanguageModelService::~LocalLanguageModelService() {
    // Set before the kill, so that a request failing because its child died is not followed by a
    // queued one that starts another.
    core_->stopping = true;
    core_->idleTimer.invalidate();
    // The child is unreaped until the worker reaps it, so its pid is still its own.
    if (pid_t child = core_->childPID; child > 0) ::kill(child, SIGKILL);
    // Queued before the shutdown, while the queue still takes jobs, so that the process object is
    // destroyed on the worker.
    core_->queue.submit([core = core_] { core->stopProcess(); });
    core_->queue.shutdown();
}

LanguageModelAvailability LocalLanguageModelService::availability() const { return core_->availability(); }

std::unique_ptr<LanguageModelSession> LocalLanguageModelService::makeSession(const std::string& instructions) {
    return std::make_unique<LocalLanguageModelSession>(core_, instructions);
}

std::optional<pid_t> LocalLanguageModelService::childProcessIdentifier() const {
    const pid_t child = core_->childPID;
    return child > 0 ? std::optional<pid_t>(child) : std::nullopt;
}

}  // namespace zolvat::platform
