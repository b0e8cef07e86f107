#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zolvat::testing {

// A program under test, started with piped standard streams. A reader thread collects its output
// and error streams so that the program never blocks on a full pipe.
class ChildProcess {
public:
    struct Result {
        int exitStatus = -1;  // -1 when it ended by a signal
        std::string output;
        std::string error;
    };

    // `environment` entries replace or add variables of this process's environment.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void writeInput(const std::string& bytes);
    void closeInput();
    // Waits until the error stream holds a complete line; false on time-out.
    bool waitForErrorLine(std::chrono::milliseconds timeout = std::chrono::seconds(90));
    // Waits until the output stream holds `count` complete lines; false on time-out.
    bool waitForOutputLines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    // What the output stream held so far.
    std::string outputSoFar();
    // Whether the program has ended; it is left for finish() to collect.
    bool hasEnded() const;
    // Closes the input, waits for the end (killing the program after the time-out) and gives all
    // it wrote.
    Result finish(std::chrono::milliseconds timeout = std::chrono::seconds(90));

private:
    void collect();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string outputText_;
    std::string errorText_;
    bool streamsClosed_ = false;
    std::thread reader_;
};

}  // namespace zolvat::testing
