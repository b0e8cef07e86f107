// zolvat-model: the application's local language model, in a process of its own so that a
// malformed model file or a fault of the engine cannot take the application down, and the model's
// memory goes back to the system when it ends.
//
//   zolvat-model <model file> <address space limit in bytes>
//
// It first writes one line saying whether the model loaded, then answers each request line on
// standard input with one line on standard output, and ends when its input ends.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "tools/model/ModelChildGuards.hpp"
#include "tools/model/ModelEngine.hpp"

namespace {

using zolvat::platform::LanguageModelError;
using zolvat::platform::LocalModelAnswer;

// A request is a few kilobytes; anything far longer is not one.
constexpr std::size_t kMaximumRequestBytes = 1 << 20;

// The protocol's own descriptor: standard output itself goes to standard error, so that nothing
// the engine prints can fall into an answer.
FILE* protocolOutput() {
    const int descriptor = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return fdopen(descriptor, "w");
}

void send(FILE* output, const LocalModelAnswer& answer) {
    const std::string line = zolvat::platform::encodeLocalModelAnswer(answer);
    std::fwrite(line.data(), 1, line.size(), output);
    std::fflush(output);
}

// One line of standard input: a request, or a line too long to be one, which is read to its end
// and answered once, so that the next answer still belongs to the next request.
struct RequestLine {
    std::string text;
    bool overlong = false;
};

// Nothing at the end of the input.
std::optional<RequestLine> readRequestLine() {
    RequestLine line;
    int character = 0;
    while ((character = std::getchar()) != EOF) {
        if (character == '\n') return line;
        if (line.text.size() == kMaximumRequestBytes) {
            line.overlong = true;
            line.text.clear();
        }
        if (!line.overlong) line.text.push_back(static_cast<char>(character));
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    FILE* output = protocolOutput();
    if (!output) return 70;
    if (argc != 3) {
        send(output, LocalModelAnswer::failed(LanguageModelError::Case::unavailable,
                                              "usage: zolvat-model <model file> <address space limit in bytes>"));
        return 64;
    }
    if (!zolvat::forbidSockets()) {
        send(output, LocalModelAnswer::failed(LanguageModelError::Case::unavailable,
                                              "The model's process could not be closed to the network"));
        return 71;
    }
    zolvat::limitAddressSpace(std::stoull(argv[2]));

    std::optional<zolvat::ModelEngine> engine;
    try {
        engine.emplace(argv[1]);
    } catch (const std::exception& error) {
        send(output, LocalModelAnswer::failed(LanguageModelError::Case::unavailable, error.what()));
        return 65;
    }
    send(output, LocalModelAnswer{nullptr, std::nullopt, zolvat::ModelEngine::engineDescription()});

    while (std::optional<RequestLine> line = readRequestLine()) {
        if (line->overlong) {
            send(output, LocalModelAnswer::failed(LanguageModelError::Case::generationFailed,
                                                  "Unreadable request: longer than " +
                                                      std::to_string(kMaximumRequestBytes) + " bytes"));
            continue;
        }
        try {
            send(output, engine->answer(zolvat::platform::decodeLocalModelRequest(line->text)));
        } catch (const std::exception& error) {
            send(output, LocalModelAnswer::failed(LanguageModelError::Case::generationFailed,
                                                  std::string("Unreadable request: ") + error.what()));
        }
    }
    return 0;
}
