/*
 * Turns a daemon's command line into its socket folder and the optional user id. The argc form
 * drops the program name and hands the rest to the vector form, which walks it in pairs of option
 * and value. The result starts from the defaults, and the first word that does not fit ends the
 * parse with std::invalid_argument.
 */
#include "daemons/shared/DaemonArguments.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "core/helper/ServiceSocket.hpp"

namespace zolvat {

namespace {

uid_t parseUser(const std::string& text) {
    unsigned long value = 0;
    // from_chars skips no blanks and takes no sign, and it stops at the first other character:
    // "12x" leaves `end` before the x, so the test below refuses it.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // (uid_t)-1 means "no user" to the kernel.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value >= std::numeric_limits<uid_t>::max()) {
        throw std::invalid_argument("not a user id: " + text);
    }
    return static_cast<uid_t>(value);
}

}  // namespace

DaemonArguments DaemonArguments::parse(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& allowed) {
    DaemonArguments parsed{ServiceSocket::standardFolder(), std::nullopt};
    bool folderGiven = false;
    for (std::size_t index = 0; index < arguments.size(); index += 2) {
        const std::string& option = arguments[index];
        // An option that is the last word has no value and is refused here, before the read at
        // index + 1.
        if (std::find(allowed.begin(), allowed.end(), option) == allowed.end() || index + 1 >= arguments.size()) {
            throw std::invalid_argument("unexpected argument: " + option);
        }
        const std::string& value = arguments[index + 1];
        // A second use of either option fails its branch's extra condition and falls through to
        // the throw below.
        if (option == socketFolderOption && !folderGiven) {
            if (!std::filesystem::path(value).is_absolute()) throw std::invalid_argument("not an absolute folder: " + value);
            // Normalised as text only, without looking at the disk: "/run/a/../b" becomes
            // "/run/b".
            parsed.socketFolder = std::filesystem::path(value).lexically_normal();
            folderGiven = true;
        } else if (option == applicationUserOption && !parsed.applicationUser) {
            parsed.applicationUser = parseUser(value);
        } else {
            throw std::invalid_argument("repeated argument: " + option);
        }
    }
    return parsed;
}

DaemonArguments DaemonArguments::parse(int argc, char** argv, const std::vector<std::string>& allowed) {
    return parse(std::vector<std::string>(argv + 1, argv + argc), allowed);
}

}  // namespace zolvat
