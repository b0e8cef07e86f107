#include "core/sentinel/SentinelSystemActionHandoff.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 4> kFailureNames{
    "executionRefused", "confirmationTimedOut", "confirmationMismatched", "confirmationInterrupted",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionFailure, kFailureNames)

}  // namespace zolvat
