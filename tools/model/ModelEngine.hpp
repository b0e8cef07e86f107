#pragma once

#include <memory>
#include <string>

#include "platform/LocalModelProtocol.hpp"

namespace zolvat {

// The model could not be loaded; the text says why.
class ModelLoadError : public Error {
public:
    using Error::Error;
};

// One GGUF model loaded into the inference engine (llama.cpp), answering one request at a time:
// the instructions and prompt through the model's own chat template, the answer constrained by a
// grammar made from the request's JSON schema, so that what it generates is a document of that
// schema. Nothing of one request is kept for the next.
class ModelEngine {
public:
    // Throws ModelLoadError.
    explicit ModelEngine(const std::string& modelPath);
    ~ModelEngine();
    ModelEngine(const ModelEngine&) = delete;
    ModelEngine& operator=(const ModelEngine&) = delete;

    // Never throws: a failure is an answer.
    platform::LocalModelAnswer answer(const platform::LocalModelRequest& request);

    // The engine's name and version and the CPU backend it chose for this processor, for the
    // loading report.
    static std::string engineDescription();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zolvat
