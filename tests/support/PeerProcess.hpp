#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zolvat::testing {

// A listening unix-domain socket in the abstract namespace: no file, no permission check, so a
// child running under any user can connect to it.
class AbstractSocketListener {
public:
    AbstractSocketListener();
    ~AbstractSocketListener();
    AbstractSocketListener(const AbstractSocketListener&) = delete;
    AbstractSocketListener& operator=(const AbstractSocketListener&) = delete;

    const std::string& name() const { return name_; }
    // The next connection (the caller closes it); -1 after 5 seconds without one.
    int accept() const;

private:
    std::string name_;
    int fd_ = -1;
};

struct PeerProcessOptions {
    // Drops to this user and group before connecting (the test must run as root).
    std::optional<uid_t> userID;
    // After connecting, runs this program with the connection still open in it.
    std::optional<std::filesystem::path> executable;
    std::vector<std::string> arguments;
};

// A forked child that connects to an abstract socket, then waits (or runs a program) until it is
// ended. Construction returns once the child has connected (and its program has started).
class PeerProcess {
public:
    PeerProcess(const AbstractSocketListener& listener, const PeerProcessOptions& options);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Kills and reaps the child.
    void end();

private:
    pid_t pid_ = -1;
};

}  // namespace zolvat::testing
