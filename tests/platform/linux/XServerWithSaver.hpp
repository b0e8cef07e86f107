#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace zolvat::testing {

class ChildProcess;

// An X server of the test's own (Xvfb) whose screen saver starts after `timeout` without input,
// read through the screen saver extension. X's headers stay in the .cpp: their macros would reach
// every test compiled with this one.
class XServerWithSaver {
public:
    explicit XServerWithSaver(std::chrono::seconds timeout);
    ~XServerWithSaver();
    XServerWithSaver(const XServerWithSaver&) = delete;
    XServerWithSaver& operator=(const XServerWithSaver&) = delete;

    // ":N"; empty when the server could not start.
    const std::string& name() const { return name_; }
    // As a keypress would: the saver stops and its timeout counts anew.
    void resetSaver();
    bool saverIsOn() const;
    std::chrono::milliseconds idleTime() const;

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    void* display_ = nullptr;
};

}  // namespace zolvat::testing
