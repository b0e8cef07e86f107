#include "tools/model/ModelEngine.hpp"

#include <link.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "chat.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "json-schema-to-grammar.h"
#include "sampling.h"
#include "llama.h"

namespace zolvat {

using platform::LanguageModelError;
using platform::LocalModelAnswer;
using platform::LocalModelRequest;

namespace {

using Clock = std::chrono::steady_clock;

// Room for the instructions, the schema, a request of 600 characters and the answer.
constexpr std::uint32_t kContextTokens = 4096;

// The engine's first error message since the last was taken: the one that says what went wrong,
// where those after it say only that the step failed ("failed to load model").
std::mutex firstErrorMutex;
std::string firstError;

void keepErrors(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR) return;
    std::lock_guard lock(firstErrorMutex);
    if (!firstError.empty()) return;
    std::string_view message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    // The engine names the function that speaks ("gguf_init_from_file_impl: ..."); a person needs
    // only what it says.
    if (const auto colon = message.find(": "); colon != std::string_view::npos &&
        message.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") == std::string_view::npos) {
        message.remove_prefix(colon + 2);
    }
    firstError = message;
}

std::string takeFirstError(const std::string& fallback) {
    std::lock_guard lock(firstErrorMutex);
    return firstError.empty() ? fallback : std::exchange(firstError, {});
}

// The bound as it was set: whole seconds in seconds, anything finer in milliseconds.
std::string describedBound(std::chrono::milliseconds bound) {
    const bool inSeconds = bound.count() % 1000 == 0;
    const auto count = inSeconds ? bound.count() / 1000 : bound.count();
    return std::to_string(count) + (inSeconds ? " second" : " millisecond") + (count == 1 ? "" : "s");
}

// The engine's CPU backends lie beside this program, one per instruction set; the engine loads the
// best one this processor runs. Only this folder is searched: the engine's default search would also
// load a backend from whatever folder the program was started in.
void loadBackends() {
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    ggml_backend_load_all_from_path(folder.c_str());
    // Taken either way: a failed look at one backend is not what a later failure of the model is about.
    std::string problem = takeFirstError("No backend of the local model engine runs on this processor");
    if (!ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) throw ModelLoadError(std::move(problem));
}

// The CPU backend the engine loaded, named by its instruction set ("haswell", "sse42").
std::string loadedCPUBackend() {
    std::string name;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            const std::string file = std::filesystem::path(info->dlpi_name).filename().string();
            constexpr std::string_view kPrefix = "libggml-cpu-";
            if (!file.starts_with(kPrefix)) return 0;
            *static_cast<std::string*>(found) = file.substr(kPrefix.size(), file.rfind(".so") - kPrefix.size());
            return 1;
        },
        &name);
    return name;
}

bool deadlinePassed(void* deadline) { return Clock::now() >= *static_cast<Clock::time_point*>(deadline); }

using SamplerPointer = std::unique_ptr<common_sampler, common_sampler_deleter>;

}  // namespace

struct ModelEngine::State {
    llama_model* model = nullptr;
    llama_context* context = nullptr;
    ggml_threadpool* threadpool = nullptr;
    // The thread pool belongs to the CPU backend, which the engine loaded at run time.
    decltype(&ggml_threadpool_free) freeThreadpool = nullptr;
    const llama_vocab* vocab = nullptr;
    common_chat_templates_ptr templates;
    Clock::time_point deadline;

    ~State() {
        if (context) llama_free(context);
        if (threadpool) freeThreadpool(threadpool);
        if (model) llama_model_free(model);
    }

    // The chat's prompt as tokens; the person's text is never read as the template's special tokens.
    std::vector<llama_token> tokens(const common_chat_prompt& prompt) const {
        std::vector<llama_token> all;
        bool first = true;
        for (const common_chat_prompt_part& part : prompt.parts) {
            std::vector<llama_token> piece(part.text.size() + 2);
            int count = llama_tokenize(vocab, part.text.data(), static_cast<std::int32_t>(part.text.size()),
                                       piece.data(), static_cast<std::int32_t>(piece.size()), first, !part.is_input);
            if (count < 0) {
                piece.resize(static_cast<std::size_t>(-count));
                count = llama_tokenize(vocab, part.text.data(), static_cast<std::int32_t>(part.text.size()),
                                       piece.data(), static_cast<std::int32_t>(piece.size()), first, !part.is_input);
            }
            if (count < 0) throw LanguageModelError(LanguageModelError::Case::generationFailed, "The prompt could not be read");
            all.insert(all.end(), piece.begin(), piece.begin() + count);
            first = false;
        }
        return all;
    }

    std::string piece(llama_token token) const {
        char buffer[256];
        const int length = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, false);
        return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
    }
};

ModelEngine::ModelEngine(const std::string& modelPath) : state_(std::make_unique<State>()) {
    llama_log_set(keepErrors, nullptr);
    loadBackends();
    llama_backend_init();
    llama_model_params modelParameters = llama_model_default_params();
    modelParameters.n_gpu_layers = 0;
    state_->model = llama_model_load_from_file(modelPath.c_str(), modelParameters);
    if (!state_->model) throw ModelLoadError(takeFirstError("The model file could not be loaded"));
    state_->vocab = llama_model_get_vocab(state_->model);

    llama_context_params contextParameters = llama_context_default_params();
    const int trained = llama_model_n_ctx_train(state_->model);
    contextParameters.n_ctx = trained > 0 ? std::min<std::uint32_t>(kContextTokens, static_cast<std::uint32_t>(trained))
                                          : kContextTokens;
    // The whole prompt goes in one batch.
    contextParameters.n_batch = contextParameters.n_ctx;
    // A small model computes each step faster than threads meet at the engine's barriers (which
    // spin, and on a busy machine made a tiny model's answer forty times as long); a large one
    // gains from half the cores, up to four.
    constexpr std::uint64_t kSmallModelBytes = std::uint64_t{256} << 20;
    const int threads = llama_model_size(state_->model) < kSmallModelBytes
                            ? 1
                            : static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    contextParameters.n_threads = threads;
    contextParameters.n_threads_batch = threads;
    contextParameters.abort_callback = deadlinePassed;
    contextParameters.abort_callback_data = &state_->deadline;
    state_->deadline = Clock::time_point::max();
    state_->context = llama_init_from_model(state_->model, contextParameters);
    if (!state_->context) throw ModelLoadError(takeFirstError("The model's context could not be made"));
    // Workers that sleep between steps instead of spinning for the next: the machine may be on
    // battery, kept awake for its work.
    ggml_threadpool_params pool = ggml_threadpool_params_default(threads);
    pool.poll = 0;
    ggml_backend_reg_t cpu = ggml_backend_dev_backend_reg(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU));
    const auto newThreadpool = reinterpret_cast<decltype(&ggml_threadpool_new)>(
        ggml_backend_reg_get_proc_address(cpu, "ggml_threadpool_new"));
    state_->freeThreadpool = reinterpret_cast<decltype(&ggml_threadpool_free)>(
        ggml_backend_reg_get_proc_address(cpu, "ggml_threadpool_free"));
    if (newThreadpool && state_->freeThreadpool) state_->threadpool = newThreadpool(&pool);
    if (!state_->threadpool) throw ModelLoadError("The engine's threads could not be started");
    llama_attach_threadpool(state_->context, state_->threadpool, state_->threadpool);
    try {
        // The model's own template; one without a template gets the common ChatML form.
        state_->templates = common_chat_templates_init(state_->model, "");
    } catch (const std::exception& error) {
        throw ModelLoadError(std::string("The model's chat template could not be read: ") + error.what());
    }
}

ModelEngine::~ModelEngine() = default;

std::string ModelEngine::engineDescription() {
    return std::string(ZOLVAT_LOCAL_MODEL_ENGINE) + ", CPU backend " + loadedCPUBackend();
}

LocalModelAnswer ModelEngine::answer(const LocalModelRequest& request) {
    State& state = *state_;
    state.deadline = Clock::now() + request.timeLimit;
    const auto timedOut = [&] {
        return LocalModelAnswer::failed(LanguageModelError::Case::generationFailed,
                                        "The model did not answer within " + describedBound(request.timeLimit));
    };
    try {
        const std::string schemaText = writeJSON(request.jsonSchema, {.escapeSlashes = false});
        std::string grammar = json_schema_to_grammar(common_json::parse(schemaText));

        common_chat_templates_inputs inputs;
        common_chat_msg system;
        system.role = "system";
        system.content = request.instructions;
        if (request.includeSchemaInPrompt) {
            system.content += "\n\nAnswer with one JSON object that follows this JSON schema:\n" + schemaText;
        }
        common_chat_msg user;
        user.role = "user";
        user.content = request.prompt;
        inputs.messages = {system, user};
        inputs.add_generation_prompt = true;
        inputs.enable_thinking = false;
        common_chat_params chat;
        try {
            chat = common_chat_templates_apply(state.templates.get(), inputs);
        } catch (const std::exception&) {
            // A template the template engine cannot run: the engine's built-in form of it.
            inputs.use_jinja = false;
            chat = common_chat_templates_apply(state.templates.get(), inputs);
        }

        std::vector<llama_token> prompt = state.tokens(chat.prompt);
        const auto contextSize = static_cast<std::size_t>(llama_n_ctx(state.context));
        if (prompt.size() + 64 > contextSize) {
            return LocalModelAnswer::failed(LanguageModelError::Case::generationFailed,
                                            "The request is too long for the model's context");
        }

        llama_memory_clear(llama_get_memory(state.context), true);
        // The engine's own sampler: it tries the likeliest token first and consults the grammar
        // over the whole vocabulary only when that token breaks it.
        common_params_sampling sampling;
        sampling.temp = 0.7f;
        if (request.samplingSeed) sampling.seed = *request.samplingSeed;
        sampling.grammar = common_grammar(COMMON_GRAMMAR_TYPE_OUTPUT_FORMAT, grammar);
        SamplerPointer sampler(common_sampler_init(state.model, sampling));
        if (!sampler) {
            return LocalModelAnswer::failed(LanguageModelError::Case::generationFailed,
                                            "The schema could not be turned into a grammar");
        }

        std::string text;
        llama_batch batch = llama_batch_get_one(prompt.data(), static_cast<std::int32_t>(prompt.size()));
        llama_token next = 0;
        for (std::size_t used = prompt.size();; ++used) {
            if (llama_decode(state.context, batch) != 0) {
                if (Clock::now() >= state.deadline) return timedOut();
                return LocalModelAnswer::failed(LanguageModelError::Case::generationFailed,
                                                takeFirstError("The model failed to generate"));
            }
            if (Clock::now() >= state.deadline) return timedOut();
            next = common_sampler_sample(sampler.get(), state.context, -1);
            common_sampler_accept(sampler.get(), next, true);
            if (llama_vocab_is_eog(state.vocab, next)) break;
            text += state.piece(next);
            if (used + 1 >= contextSize) {
                return LocalModelAnswer::failed(LanguageModelError::Case::generationFailed,
                                                "The answer was cut at the bound of the model's context (" +
                                                    std::to_string(contextSize) + " tokens) before it closed");
            }
            batch = llama_batch_get_one(&next, 1);
        }
        try {
            return {platform::parseGeneratedDocument(text), std::nullopt, {}};
        } catch (const JSONError& error) {
            return LocalModelAnswer::failed(LanguageModelError::Case::decodingFailure, error.what());
        }
    } catch (const LanguageModelError& error) {
        return LocalModelAnswer::failed(error.kind(), error.what());
    } catch (const std::exception& error) {
        return LocalModelAnswer::failed(LanguageModelError::Case::generationFailed, error.what());
    }
}

}  // namespace zolvat
