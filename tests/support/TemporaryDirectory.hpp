#pragma once

#include <filesystem>
#include <string>

namespace zolvat::testing {

// A fresh folder under the temporary folder, removed with everything in it at destruction.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& prefix = "zolvat-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// The whole file as text (empty when it cannot be read), and a plain write, for fixtures.
std::string readTextFile(const std::filesystem::path& path);
void writeTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace zolvat::testing
