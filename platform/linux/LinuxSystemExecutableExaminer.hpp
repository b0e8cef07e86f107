#pragma once

// Linux keeps no vendor signature on its own tools, so none is ever reported and no platform
// requirement is ever met: a privileged program admits no system executable on that ground.
// The system protection of a file is its immutable attribute.

#include "platform/SystemExecutableExaminer.hpp"

namespace zolvat::platform {

class LinuxSystemExecutableExaminer final : public SystemExecutableExaminer {
public:
    SystemExecutableFileStatus fileStatus(const std::filesystem::path& path) const override;
    std::filesystem::path canonicalPath(const std::filesystem::path& path) const override;
    std::optional<std::string> signingIdentifier(const std::filesystem::path& path) const override;
    bool satisfiesPlatformRequirement(const std::filesystem::path& path, std::string_view identifier) const override;
};

}  // namespace zolvat::platform
