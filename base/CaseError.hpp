#pragma once

// Errors that are one case of their own enumeration, written once (in the spirit of LLVM's
// `ErrorInfo`). The derived error names its cases in one list and what its text starts with:
//
//   class MissionRuntimeError : public CaseError<MissionRuntimeError> {
//   public:
//       ZOLVAT_ERROR_CASES(missionAlreadyActive, noActiveMission)
//       static constexpr std::string_view textPrefix = "MissionRuntimeError.";
//       using CaseError::CaseError;
//   };
//
// (no `textPrefix`: the text is the raw name alone; over an enumeration of its own with a text
// table: `using Case = ThatEnum;` in place of the list) and gets `Case`, the constructor from a case,
// `kind()`, the case's raw name, `==` on the case and the text prefix + raw name. An error with a
// payload keeps its members, passes its own text through the protected constructor, defaults `==`.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Error.hpp"

// Declares `enum class Case` and, from the same list, the raw names of its cases. The list is
// expanded before it is spelled, so cases that several errors share can be named once by a macro
// and spliced into each list.
#define ZOLVAT_ERROR_CASES(...) ZOLVAT_ERROR_CASES_EXPANDED(__VA_ARGS__)
#define ZOLVAT_ERROR_CASES_EXPANDED(...) \
    enum class Case { __VA_ARGS__ };     \
    static constexpr std::string_view caseList = #__VA_ARGS__;

namespace zolvat {

// The `index`th name of a comma-separated case list; out of line so every includer stays small.
std::string_view errorCaseName(std::string_view caseList, std::size_t index);

// Whether `Case` is the case enumeration of `Error`. A variable template, so that `Error::Case` is
// looked up only when a constructor is chosen: the derived error is still incomplete where it
// names `CaseError<Derived>` as its base, and some compilers check a constraint that depends only
// on the class's own parameter as early as that.
template <class Error, class Case>
inline constexpr bool isCaseOf = std::is_same_v<Case, typename Error::Case>;

template <class Derived>
class CaseError : public Error {
public:
    template <class Case>
        requires isCaseOf<Derived, Case>
    explicit CaseError(Case kind) : CaseError(kind, caseText(kind)) {}

    // `auto` because `Derived::Case` is complete only once the derived class is.
    auto kind() const { return static_cast<typename Derived::Case>(caseIndex_); }
    std::string_view caseName() const { return caseName(kind()); }
    bool operator==(const CaseError& other) const {
        return caseIndex_ == other.caseIndex_ && number_ == other.number_;
    }

    template <class Case>
        requires isCaseOf<Derived, Case>
    static std::string_view caseName(Case kind) {
        if constexpr (requires { Derived::caseList; }) {
            return errorCaseName(Derived::caseList, static_cast<std::size_t>(kind));
        } else {
            return toString(kind);  // an enumeration of its own, named by its text table
        }
    }

protected:
    template <class Case>
        requires isCaseOf<Derived, Case>
    CaseError(Case kind, std::string text) : Error(std::move(text)), caseIndex_(static_cast<std::size_t>(kind)) {}

    // A case that carries a number (a schema version, a status, a reason code): the text appends
    // it and equality compares it too. The derived error names it (`foundVersion()`, `status()`).
    template <class Case>
        requires isCaseOf<Derived, Case>
    CaseError(Case kind, long long number) : CaseError(kind, caseText(kind, number)) {
        number_ = number;
    }
    long long caseNumber() const { return number_; }

    // The prefix (if the error has one) and the case's raw name: the whole text of an error
    // without a payload.
    template <class Case>
        requires isCaseOf<Derived, Case>
    static std::string caseText(Case kind) {
        std::string text;
        if constexpr (requires { Derived::textPrefix; }) text = Derived::textPrefix;
        return text.append(caseName(kind));
    }

    // The text of a case that carries a value: prefix, raw name and the value in parentheses,
    // "MQTT5CodecError.unsupportedPacketType(3)".
    template <class Case>
        requires isCaseOf<Derived, Case>
    static std::string caseText(Case kind, std::string_view value) {
        return caseText(kind).append("(").append(value).append(")");
    }
    template <class Case>
        requires isCaseOf<Derived, Case>
    static std::string caseText(Case kind, long long value) {
        return caseText(kind, std::to_string(value));
    }

private:
    std::size_t caseIndex_;
    long long number_ = 0;
};

}  // namespace zolvat
