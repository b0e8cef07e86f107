#pragma once

// A desktop session as the freedesktop tools (xdg-open, xdg-email) see it, for this process and
// the programs it starts, while the object lives: no desktop environment and no browser, and
// default applications only from folders of its own, where `handler` (when given) is the one
// application for folders and mailto: URLs. It is started with the folder or URL as its argument.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/ScopedEnvironment.hpp"

namespace zolvat::testing {

class FreedesktopSession {
public:
    static constexpr const char* kOpenTool = "/usr/bin/xdg-open";
    static constexpr const char* kMailTool = "/usr/bin/xdg-email";

    FreedesktopSession(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& handler);

    // Whether the freedesktop tools are installed here.
    static bool hasTools();

private:
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

}  // namespace zolvat::testing
