#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace zolvat::testing {

// Writes a GGUF model of a real architecture (llama: 2 layers, 64 wide) with random weights, the
// vocabulary of the engine's own LLaMA SentencePiece vocabulary file and a real instruct model's
// chat template (Qwen2.5's): small enough to load and answer in moments, real enough that the
// engine runs every step it runs for a person's model. Its answers follow the grammar it is given
// and nothing else: with random weights they are random within it.
//
// `favouredTokens` (token texts as the vocabulary spells them, "▁" for a leading space) steers it:
// every token embedding then shares one strong direction that the output rows of these tokens
// follow, so that wherever the grammar lets one of them in, it is chosen.
void writeTinyModel(const std::filesystem::path& destination, const std::set<std::string>& favouredTokens = {});

}  // namespace zolvat::testing
