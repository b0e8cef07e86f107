#pragma once

#include <exception>
#include <string>

namespace zolvat {

// Root of every error the system throws; each component derives its own `XxxError`
// holding a `Case` and any payload.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

}  // namespace zolvat
