// Prints the JSON reader's time per MiB for documents from 64 KiB to 8 MiB in the shapes our
// stores hold. Reading is linear when each column stays flat as the size grows.
//   build/<kind>/tests/json_reader_benchmark
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/JSONValue.hpp"

namespace {

using zolvat::parseJSON;

// Appends `item(i)` with separators until the document reaches `bytes`, then closes it.
std::string filled(std::size_t bytes, char open, char close, const std::function<std::string(std::size_t)>& item) {
    std::string document(1, open);
    for (std::size_t i = 0; document.size() < bytes; ++i) document += item(i) + ",";
    document.back() = close;
    return document;
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t bytes)> make;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"wide object", [](std::size_t bytes) {
             return filled(bytes, '{', '}', [](std::size_t i) { return "\"key-" + std::to_string(i) + "\":" + std::to_string(i); });
         }},
        {"array of records", [](std::size_t bytes) {
             return filled(bytes, '[', ']', [](std::size_t i) {
                 return R"({"id":)" + std::to_string(i) + R"(,"state":"completed","startedAt":"2026-03-01T08:15:00Z","tags":["a","b"]})";
             });
         }},
        {"record with unknown members", [](std::size_t bytes) {
             std::string members = filled(bytes, '{', '}', [](std::size_t i) {
                 return "\"extra-" + std::to_string(i) + "\":{\"note\":\"kept for a later version\"}";
             });
             return R"({"schemaVersion":2,"runtime":)" + members + "}";
         }},
    };
    return all;
}

double secondsToParse(const std::string& document) {
    // The best of a few runs, so another process on the machine skews the figure less.
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        zolvat::JSONValue value = parseJSON(document, {.refuseDuplicateKeys = true});
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const std::vector<std::size_t> sizes = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 8u << 20};
    std::printf("%-28s", "milliseconds per MiB");
    for (std::size_t size : sizes) std::printf("%10zu KiB", size >> 10);
    std::printf("\n");
    for (const Shape& shape : shapes()) {
        std::printf("%-28s", shape.name);
        for (std::size_t size : sizes) {
            const std::string document = shape.make(size);
            const double mebibytes = static_cast<double>(document.size()) / (1u << 20);
            std::printf("%14.1f", secondsToParse(document) * 1000 / mebibytes);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
