/*
 * Settles which model file to use and checks that it looks like one before anything loads it. A
 * path from the settings goes straight to the check; otherwise the models folder is listed and one
 * candidate is checked. No state is kept, so each call looks at the disk again.
 */
#include "platform/linux/LocalModelFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/LocalizedStrings.hpp"

namespace zolvat::platform {

namespace {

// “Model.GGUF” passes, since the extension is lowered first. The unsigned char parameter is needed
// because std::tolower is undefined for the negative values that bytes of UTF-8 names can have.
bool hasGGUFExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".gguf";
}

LocalModelFile::Choice examined(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // Without O_NONBLOCK, opening a FIFO would wait for a writer. Type, signature and metadata all
    // come from this one descriptor, so they describe the same file.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return {std::nullopt, localizedFormat("The model file “%@” cannot be read: %@", {name, std::strerror(errno)})};
    }
    struct stat status {};
    char signature[4] = {};
    const bool isRegular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const bool isGGUF = isRegular && ::pread(descriptor, signature, sizeof signature, 0) == sizeof signature &&
                        std::memcmp(signature, "GGUF", sizeof signature) == 0;
    ::close(descriptor);
    if (!isRegular) return {std::nullopt, localizedFormat("The model “%@” is not a regular file.", {name})};
    // An empty file also fails the signature check, so this test comes first to give the more
    // exact reason.
    if (status.st_size == 0) return {std::nullopt, localizedFormat("The model “%@” is empty.", {name})};
    if (!isGGUF) return {std::nullopt, localizedFormat("The model “%@” is not a GGUF model file.", {name})};
    return {LocalModelFile::Identity{path, status.st_dev, status.st_ino, status.st_size, status.st_mtim}, {}};
}

}  // namespace

bool LocalModelFile::Identity::operator==(const Identity& other) const {
    return path == other.path && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

LocalModelFile::Choice LocalModelFile::choose(const std::optional<std::filesystem::path>& chosenInSettings,
                                              const std::filesystem::path& modelsFolder) {
    // The settings' choice is final: if that file is unusable its problem is returned, without
    // falling back to the folder.
    if (chosenInSettings && !chosenInSettings->empty()) return examined(*chosenInSettings);
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(modelsFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (hasGGUFExtension(entry->path())) candidates.push_back(entry->path());
    }
    if (candidates.empty()) {
        return {std::nullopt,
                localizedFormat("No local model. Put a GGUF instruct model in %@ or choose one in Settings.",
                                {modelsFolder.string()})};
    }
    // Directory order is unspecified, so the smallest path is taken: “a.gguf” before “b.gguf”.
    // Only that one is examined, even if it turns out unusable.
    return examined(*std::min_element(candidates.begin(), candidates.end()));
}

}  // namespace zolvat::platform
