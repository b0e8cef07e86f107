#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace zolvat::platform {

// The model file the local model would use: the one chosen in the settings, else the first GGUF
// file (by name) in the models folder.
class LocalModelFile {
public:
    // Identifies one version of a file, so that a load failure is remembered for it and forgotten
    // once the file is replaced.
    struct Identity {
        std::filesystem::path path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Identity& other) const;
    };

    // A usable file, or why there is none: a text for the person, saying what is missing and how
    // to add a model.
    struct Choice {
        std::optional<Identity> file;
        std::string problem;
    };

    // Reads the file's type, readability and GGUF signature; nothing more of it.
    static Choice choose(const std::optional<std::filesystem::path>& chosenInSettings,
                         const std::filesystem::path& modelsFolder);
};

}  // namespace zolvat::platform
