// Writes the tests' tiny GGUF model (see tests/integration/TinyModelFile.hpp). A program of its own,
// so that only it links the engine's file-format library: the test programs that load the model
// through zolvat-model need none of the engine, and a copy of the integration tests run as another
// user (the suite's admission tests) could not reach the engine's libraries in the build's cache.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace {

// Must stay divisible by kHeads: each head gets kWidth / kHeads = 64 / 4 = 16 components, the
// number written below as the rope dimension count.
constexpr std::int64_t kWidth = 64;
constexpr std::int64_t kLayers = 2;
constexpr std::int64_t kHeads = 4;
constexpr std::int64_t kFeedForward = 128;

const std::filesystem::path kEngineModels = ZOLVAT_ENGINE_VOCABULARY_FOLDER;

// The state is checked after the read because a failed open also leaves the stream failed, so one
// test covers both. An empty file gives an empty string, not an error.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) throw std::runtime_error("Cannot read " + path.string());
    return text.str();
}

// Copies the metadata of the engine's vocabulary file, lays a small llama configuration over it,
// then fills and writes the weights. With no favoured tokens the weights are plain noise;
// otherwise the output rows of those tokens are raised so that they win the scoring.
void writeTinyModel(const std::filesystem::path& destination, const std::set<std::string>& favouredTokens) {
    // Only metadata is wanted: no tensor data is loaded and no tensor context is asked for.
    gguf_init_params vocabularyParameters{true, nullptr};
    gguf_context* vocabulary =
        gguf_init_from_file((kEngineModels / "ggml-vocab-llama-spm.gguf").c_str(), vocabularyParameters);
    if (!vocabulary) throw std::runtime_error("Cannot read the engine's vocabulary file");
    const std::int64_t tokenKey = gguf_find_key(vocabulary, "tokenizer.ggml.tokens");
    const auto vocabularySize = static_cast<std::int64_t>(gguf_get_arr_n(vocabulary, tokenKey));
    // Indexed by token id, which is also the row number in the output matrix. Names must match a
    // vocabulary entry exactly; one that matches none raises no row.
    std::vector<bool> favoured(static_cast<std::size_t>(vocabularySize));
    for (std::int64_t token = 0; token < vocabularySize; ++token) {
        favoured[static_cast<std::size_t>(token)] =
            favouredTokens.contains(gguf_get_arr_str(vocabulary, tokenKey, static_cast<std::size_t>(token)));
    }

    gguf_context* model = gguf_init_empty();
    // Has to come before the setters below: they replace keys the vocabulary file already holds,
    // and copying afterwards would put its values back.
    gguf_set_kv(model, vocabulary);
    gguf_set_val_str(model, "general.architecture", "llama");
    gguf_set_val_str(model, "general.name", "tiny test model");
    gguf_set_val_u32(model, "llama.context_length", 4096);
    gguf_set_val_u32(model, "llama.embedding_length", kWidth);
    gguf_set_val_u32(model, "llama.block_count", kLayers);
    gguf_set_val_u32(model, "llama.feed_forward_length", kFeedForward);
    gguf_set_val_u32(model, "llama.attention.head_count", kHeads);
    // As many key/value heads as query heads, which is why the attn_k and attn_v matrices below
    // are full kWidth by kWidth squares.
    gguf_set_val_u32(model, "llama.attention.head_count_kv", kHeads);
    gguf_set_val_u32(model, "llama.rope.dimension_count", kWidth / kHeads);
    gguf_set_val_f32(model, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    const std::string chatTemplate = fileText(kEngineModels / "templates/Qwen-Qwen2.5-7B-Instruct.jinja");
    gguf_set_val_str(model, "tokenizer.chat_template", chatTemplate.c_str());

    // Counts the matrices only: embedding and output, and per layer four of 64 × 64 and three of
    // 64 × 128, that is 16384 + 24576 = 40960 floats. The five norm vectors of 64 floats fit in
    // the spare megabyte added below, and the 21 tensors stay under the 64 overheads. A larger
    // kLayers needs both checked again.
    const std::size_t weights = 2 * kWidth * vocabularySize + kLayers * (4 * kWidth * kWidth + 3 * kWidth * kFeedForward);
    ggml_init_params memory{weights * sizeof(float) + 64 * ggml_tensor_overhead() + (1 << 20), nullptr, false};
    ggml_context* tensors = ggml_init(memory);
    // The fixed seed repeats the same numbers on each run. They are drawn in the order of the add
    // calls, so moving one changes the weights of the tensors after it.
    std::mt19937 random(20260101);
    std::normal_distribution<float> weight(0.0f, 0.02f);
    enum class Fill { random, ones, embedding, output };
    const bool steered = !favouredTokens.empty();
    // Zero rows asks for a vector. Data lies row after row: with 64 columns, i = 128 is the first
    // component of row 2, and i = 130 is its third.
    const auto add = [&](const std::string& name, std::int64_t columns, std::int64_t rows, Fill fill) {
        ggml_tensor* tensor = rows == 0 ? ggml_new_tensor_1d(tensors, GGML_TYPE_F32, columns)
                                        : ggml_new_tensor_2d(tensors, GGML_TYPE_F32, columns, rows);
        ggml_set_name(tensor, name.c_str());
        auto* data = static_cast<float*>(tensor->data);
        for (std::int64_t i = 0; i < ggml_nelements(tensor); ++i) {
            const std::int64_t row = i / columns;
            const bool first = i % columns == 0;
            float value = fill == Fill::ones ? 1.0f : weight(random);
            // Steered: a strong first component in every embedding survives the small random
            // layers, so the output row's first component decides each token's score.
            if (steered && fill == Fill::embedding && first) value += 10.0f;
            // 2.0 is a hundred times the noise's deviation of 0.02. A state dominated by its first
            // component has about 8 there after RMS normalisation over 64 components, so a
            // favoured token scores near 16 and the others stay near zero.
            if (steered && fill == Fill::output && first && favoured[static_cast<std::size_t>(row)]) value += 2.0f;
            data[i] = value;
        }
        // The model refers to the tensor's data without copying it, so the tensor context must
        // live until the file is written.
        gguf_add_tensor(model, tensor);
    };
    add("token_embd.weight", kWidth, vocabularySize, Fill::embedding);
    add("output_norm.weight", kWidth, 0, Fill::ones);
    add("output.weight", kWidth, vocabularySize, Fill::output);
    for (std::int64_t layer = 0; layer < kLayers; ++layer) {
        const std::string block = "blk." + std::to_string(layer) + ".";
        add(block + "attn_norm.weight", kWidth, 0, Fill::ones);
        add(block + "attn_q.weight", kWidth, kWidth, Fill::random);
        add(block + "attn_k.weight", kWidth, kWidth, Fill::random);
        add(block + "attn_v.weight", kWidth, kWidth, Fill::random);
        add(block + "attn_output.weight", kWidth, kWidth, Fill::random);
        add(block + "ffn_norm.weight", kWidth, 0, Fill::ones);
        add(block + "ffn_gate.weight", kWidth, kFeedForward, Fill::random);
        // Columns are the input size and rows the output size, so this matrix, which leads back to
        // the model's width, has them the other way round from its neighbours.
        add(block + "ffn_down.weight", kFeedForward, kWidth, Fill::random);
        add(block + "ffn_up.weight", kWidth, kFeedForward, Fill::random);
    }
    // The result is kept and tested only after the three contexts are freed, so a failed write
    // releases them too.
    const bool written = gguf_write_to_file(model, destination.c_str(), false);
    gguf_free(vocabulary);
    gguf_free(model);
    ggml_free(tensors);
    if (!written) throw std::runtime_error("Cannot write " + destination.string());
}

}  // namespace

// tiny_model_writer <destination> [favoured token…]
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tiny_model_writer <destination> [favoured token…]\n";
        return 2;
    }
    try {
        // With a destination alone the range is empty, which gives the unsteered model.
        writeTinyModel(argv[1], std::set<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
