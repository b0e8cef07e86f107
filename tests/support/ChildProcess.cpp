/*
 * Runs a program with pipes as its standard streams and gathers what it writes. The constructor
 * spawns it and starts a reader thread, where collect() appends to the two texts under lock_ and
 * wakes waiters through changed_. The wait methods watch those texts, and streamsClosed_ tells
 * them that nothing more will come. finish() closes the input, reaps the process and joins the
 * reader before it copies the texts, so that they are complete.
 */
#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace zolvat::testing {

namespace {
[[noreturn]] void failChild(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        failChild(errno, "pipe");
    }
    std::vector<std::string> argumentStrings{program.string()};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    // Keyed by name, so that an entry of `environment` replaces the inherited one instead of
    // standing beside it.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) variables[name] = value;
    std::vector<std::string> environmentStrings;
    for (const auto& [name, value] : variables) environmentStrings.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    // Pointers are taken only once the string vectors are full, as a growing vector would move the
    // strings away from them.
    for (auto& s : argumentStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : environmentStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the program keeps 0, 1 and 2 while the pipes'
    // own descriptors close in it.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // A constructor that throws gets no destructor call, so the parent's ends are closed by hand
    // here.
    if (spawned != 0) {
        ::close(input_);
        ::close(output_);
        ::close(error_);
        failChild(spawned, "posix_spawn");
    }
    reader_ = std::thread([this] { collect(); });
}

ChildProcess::~ChildProcess() {
    // A pid is left only when finish() has not run yet.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        finish(std::chrono::seconds(5));
    }
    if (reader_.joinable()) reader_.join();
}

void ChildProcess::collect() {
    pollfd streams[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, so the stream is read on until read() returns 0 and no
            // last output is lost.
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char buffer[4096];
            ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            std::lock_guard guard(lock_);
            if (count <= 0) {
                ::close(streams[i].fd);
                // poll() skips negative descriptors, so the other stream can go on alone.
                streams[i].fd = -1;
                --open;
            } else {
                (i == 0 ? outputText_ : errorText_).append(buffer, static_cast<std::size_t>(count));
            }
            changed_.notify_all();
        }
    }
    std::lock_guard guard(lock_);
    streamsClosed_ = true;
    changed_.notify_all();
}

void ChildProcess::writeInput(const std::string& bytes) {
    std::size_t written = 0;
    // A pipe may take only part of the bytes, so the rest is offered again from where the last
    // write stopped.
    while (written < bytes.size()) {
        ssize_t count = ::write(input_, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) failChild(errno, "write to child");
        written += static_cast<std::size_t>(count);
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    // Makes a second call harmless; finish() closes the input even if the test already has.
    input_ = -1;
}

bool ChildProcess::waitForErrorLine(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // The wait also ends when the streams close, so the newline is looked for again to tell a full
    // line from an early end.
    return changed_.wait_for(guard, timeout,
                             [&] { return errorText_.find('\n') != std::string::npos || streamsClosed_; }) &&
           errorText_.find('\n') != std::string::npos;
}

bool ChildProcess::waitForOutputLines(std::size_t count, std::chrono::milliseconds timeout) {
    auto lines = [&] { return static_cast<std::size_t>(std::count(outputText_.begin(), outputText_.end(), '\n')); };
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return lines() >= count || streamsClosed_; });
    return lines() >= count;
}

std::string ChildProcess::outputSoFar() {
    std::lock_guard guard(lock_);
    return outputText_;
}

bool ChildProcess::hasEnded() const {
    siginfo_t info{};
    // WNOWAIT leaves the ended program to be reaped later, and the zeroed info keeps si_pid at 0
    // while it still runs.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

ChildProcess::Result ChildProcess::finish(std::chrono::milliseconds timeout) {
    closeInput();
    Result result;
    if (pid_ > 0) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (done < 0 && errno != EINTR) break;
            // Past the deadline the loop goes on until the killed program is reaped; ended by a
            // signal, it then reports -1.
            if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Keeps a later finish() or the destructor from waiting for or signalling a pid that the
        // system may have given to another process.
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard guard(lock_);
    result.output = outputText_;
    result.error = errorText_;
    return result;
}

}  // namespace zolvat::testing
