#pragma once

// Shared by the fuzz targets: the input in the forms the decoders take, and the checks that turn a
// broken promise into a finding. A refusal (any exception) is an answer, never a finding; a crash,
// a sanitizer report or a failed check is one.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"

namespace zolvat::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline Bytes bytes(const std::uint8_t* data, std::size_t size) { return Bytes(data, data + size); }

// The input cut at each NUL byte.
inline std::vector<std::string_view> partsOf(std::string_view input) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A folder of files made afresh from the input, for the readers of kernel folders (sysfs, /proc):
// the NUL-separated parts alternate a relative path ("hwmon/hwmon0/temp1_input") and its
// content. A path with an empty, "." or ".." component or a character outside [A-Za-z0-9_:.-] is
// skipped, so nothing is written outside the folder. One folder per process, emptied per input;
// it lies in memory (/dev/shm) where there is such a place, so that a run measures the readers,
// not the disk's journal.
class ScratchTree {
public:
    ScratchTree() : root_(scratchParent() / (std::string(kPrefix) + std::to_string(::getpid()))) {
        std::error_code ignored;
        removeFoldersOfEndedProcesses();
        std::filesystem::remove_all(root_, ignored);
        std::filesystem::create_directories(root_);
    }
    ~ScratchTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    void fill(std::string_view input) {
        std::error_code ignored;
        clear();
        const std::vector<std::string_view> parts = partsOf(input);
        for (std::size_t index = 0; index + 1 < parts.size(); index += 2) {
            if (!isSafeRelativePath(parts[index])) continue;
            const std::filesystem::path path = root_ / std::string(parts[index]);
            std::filesystem::create_directories(path.parent_path(), ignored);
            std::ofstream(path, std::ios::binary) << parts[index + 1];
        }
    }

    // Empties the folder but keeps it, and puts it back if the code under test removed it.
    void clear() {
        std::error_code ignored;
        for (auto entry = std::filesystem::directory_iterator(root_, ignored);
             entry != std::filesystem::directory_iterator(); entry.increment(ignored)) {
            std::filesystem::remove_all(entry->path(), ignored);
        }
        std::filesystem::create_directories(root_, ignored);
    }

private:
    static bool isSafeRelativePath(std::string_view path) {
        if (path.empty() || path.size() > 200) return false;
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view component = path.substr(start, end - start);
            if (component.empty() || component == "." || component == "..") return false;
            for (const char character : component) {
                const bool allowed = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                                     (character >= '0' && character <= '9') || character == '_' || character == ':' ||
                                     character == '.' || character == '-';
                if (!allowed) return false;
            }
            start = end + 1;
        }
        return true;
    }

    static constexpr std::string_view kPrefix = "zolvat-fuzz-";

    // libFuzzer ends a run without static destructors now and then (a time limit, a finding), so
    // each process clears the folders its ended predecessors left; a live process's stays.
    static void removeFoldersOfEndedProcesses() {
        std::error_code ignored;
        for (auto entry = std::filesystem::directory_iterator(scratchParent(), ignored);
             entry != std::filesystem::directory_iterator(); entry.increment(ignored)) {
            const std::string name = entry->path().filename().string();
            if (!name.starts_with(kPrefix)) continue;
            const std::string digits = name.substr(kPrefix.size());
            if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            if (::kill(static_cast<pid_t>(std::stol(digits)), 0) == 0 || errno != ESRCH) continue;
            std::filesystem::remove_all(entry->path(), ignored);
        }
    }

    static std::filesystem::path scratchParent() {
        std::error_code ignored;
        if (std::filesystem::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path root_;
};

// A fixed "now" for decoders that judge times, so a finding replays the same way.
inline constexpr double kNowSinceReferenceDate = 800000000.0;

// A record that decodes must survive encode → decode unchanged; returns it for further checks.
template <class Record>
std::optional<Record> checkRecordRoundTrip(std::string_view json, const CodingOptions& options = {}) {
    std::optional<Record> record;
    try {
        record = decodeJSON<Record>(json, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string encoded = encodeJSON(*record, options);
    if (!(decodeJSON<Record>(encoded, options) == *record)) fail("decode(encode(record)) == record", __FILE__, __LINE__);
    return record;
}

// What a reader or writer gave: its result, or the error it threw, told by its type and its text
// (a coding error's text names its coding path), so two ways of doing one thing can be held
// against each other.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

template <class Run>
auto outcomeOf(Run&& run) -> Outcome<decltype(run())> {
    try {
        return {run(), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, std::string(typeid(error).name()) + ": " + error.what()};
    }
}

}  // namespace zolvat::fuzz

#define ZOLVAT_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::zolvat::fuzz::fail(#condition, __FILE__, __LINE__))
