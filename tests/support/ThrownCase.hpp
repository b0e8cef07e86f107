#pragma once

#include <exception>
#include <optional>
#include <utility>

namespace zolvat::testing {

// The case of the `ErrorType` that `action` throws; nullopt when it returns. Any other exception
// escapes, so the test fails on it rather than reading it as "no error".
template <class ErrorType, class Action>
std::optional<typename ErrorType::Case> thrownCase(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const ErrorType& error) {
        return error.kind();
    }
    return std::nullopt;
}

// The same for an error already captured; nullopt when there is none.
template <class ErrorType>
std::optional<typename ErrorType::Case> capturedCase(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    return thrownCase<ErrorType>([&] { std::rethrow_exception(error); });
}

}  // namespace zolvat::testing
