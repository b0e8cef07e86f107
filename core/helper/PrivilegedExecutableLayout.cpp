/*
 * Finds the running executable's path and derives from it, by folder names alone, where other
 * executables of the bundle lie. The process's own link is read, put into the loader's form and
 * then bounded, repaired and resolved in one place. The bundle lookups walk up the parent folders
 * and compare each name, throwing on a mismatch. A returned path therefore fits the layout but
 * need not exist.
 */
#include "core/helper/PrivilegedExecutableLayout.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/Unicode.hpp"

namespace zolvat {

namespace {

[[noreturn]] void unexpectedLayout() {
    throw PrivilegedExecutableLayoutError(PrivilegedExecutableLayoutError::Case::unexpectedExecutableLayout);
}

// Keeps the later join inside the intended folder: a name with a leading slash would replace the
// folder, ".." would leave it, and a NUL would cut the path short in system calls.
bool isValidExecutableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The folder holding `from`, after checking that `from` is the expected executable.
std::filesystem::path checkedFolder(std::string_view named, const std::filesystem::path& from,
                                    std::string_view expectedExecutableName) {
    if (!isValidExecutableName(named)) unexpectedLayout();
    if (from.filename().native() != expectedExecutableName) unexpectedLayout();
    std::filesystem::path folder = from.parent_path();
    if (folder.filename().native() != "Resources") unexpectedLayout();
    return folder;
}

}  // namespace

std::filesystem::path PrivilegedExecutableLayout::currentExecutableURL() {
    // One byte more than the limit shows a path that does not fit.
    std::string buffer(maximumExecutablePathSize + 1, '\0');
    // readlink adds no terminator and cuts a long target without an error, so only the returned
    // length tells where the path ends.
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
        throw PrivilegedExecutableLayoutError(PrivilegedExecutableLayoutError::Case::executablePathUnavailable);
    }
    // The loader's buffer carries the terminator.
    Bytes loaderBuffer(buffer.begin(), buffer.begin() + length);
    // The terminator counts towards the limit: a path of 4095 bytes makes 4096 and passes, one of
    // 4096 makes 4097 and is reported as oversized.
    loaderBuffer.push_back(0);
    return executableURL(loaderBuffer);
}

std::filesystem::path PrivilegedExecutableLayout::executableURL(const Bytes& loaderBuffer) {
    using Case = PrivilegedExecutableLayoutError::Case;
    // The shortest usable buffer is one byte of path and its NUL.
    if (loaderBuffer.size() < 2) throw PrivilegedExecutableLayoutError(Case::executablePathUnavailable);
    if (loaderBuffer.size() > maximumExecutablePathSize) {
        throw PrivilegedExecutableLayoutError(Case::executablePathOversized);
    }
    // Whatever follows the first NUL is ignored; a buffer without one is taken whole.
    auto end = std::find(loaderBuffer.begin(), loaderBuffer.end(), std::uint8_t{0});
    std::string raw(loaderBuffer.begin(), end);
    if (raw.empty()) throw PrivilegedExecutableLayoutError(Case::executablePathUnavailable);

    // Invalid UTF-8 is repaired, not refused.
    std::string path;
    // nextScalar moves the index on itself, which is why the loop has no step.
    for (std::size_t index = 0; index < raw.size();) Unicode::appendUTF8(path, Unicode::nextScalar(raw, index));

    std::error_code error;
    // With the error code, a failed resolution does not throw; the path is then tidied only as
    // text and keeps its symbolic links.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return std::filesystem::path(path).lexically_normal();
    return resolved;
}

std::filesystem::path PrivilegedExecutableLayout::sibling(std::string_view named, const std::filesystem::path& from,
                                                          std::string_view expectedExecutableName) {
    return checkedFolder(named, from, expectedExecutableName) / std::string(named);
}

std::filesystem::path PrivilegedExecutableLayout::containingApplicationExecutable(
    std::string_view named, const std::filesystem::path& from, std::string_view expectedExecutableName) {
    // From /A/Z.app/Contents/Resources/helper this gives /A/Z.app/Contents, and the result is
    // /A/Z.app/Contents/MacOS/ followed by the name.
    std::filesystem::path contents = checkedFolder(named, from, expectedExecutableName).parent_path();
    if (contents.filename().native() != "Contents") unexpectedLayout();
    std::filesystem::path bundle = contents.parent_path();
    // The extension is compared exactly; a folder named ".app" alone has none.
    if (bundle.extension().native() != ".app") unexpectedLayout();
    return contents / "MacOS" / std::string(named);
}

}  // namespace zolvat
