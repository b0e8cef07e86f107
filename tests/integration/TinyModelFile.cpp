/*
 * Runs a separate writer program to make the model file, with the destination as first argument
 * and the favoured tokens after it, and throws with the program's error text if it fails.
 */
#include "tests/integration/TinyModelFile.hpp"

#include <stdexcept>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace zolvat::testing {

void writeTinyModel(const std::filesystem::path& destination, const std::set<std::string>& favouredTokens) {
    std::vector<std::string> arguments{destination.string()};
    // The set yields its tokens sorted and without duplicates; when empty, the destination is the
    // only argument.
    arguments.insert(arguments.end(), favouredTokens.begin(), favouredTokens.end());
    ChildProcess writer(ZOLVAT_TINY_MODEL_WRITER, arguments);
    const auto result = writer.finish();
    if (result.exitStatus != 0) {
        throw std::runtime_error("Cannot write the tiny model " + destination.string() + ": " + result.error);
    }
}

}  // namespace zolvat::testing
