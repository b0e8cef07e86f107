#pragma once

#include <filesystem>

namespace zolvat::testing {

// Writes a GGUF model of a real architecture (llama: 2 layers, 64 wide) with random weights, the
// vocabulary of the engine's own LLaMA SentencePiece vocabulary file and a real instruct model's
// chat template (Qwen2.5's): small enough to load and answer in moments, real enough that the
// engine runs every step it runs for a person's model.
void writeTinyModel(const std::filesystem::path& destination);

}  // namespace zolvat::testing
