#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "app/intents/QuickActions.hpp"
#include "base/MainLoop.hpp"

namespace zolvat::testing {

// The named quick action's answer, once the loop has run what the action waits for.
inline std::optional<QuickActionResult> ranQuickAction(MainLoop& loop, ZolvatController& controller,
                                                       std::string_view actionName) {
    std::optional<std::optional<QuickActionResult>> answered;
    QuickActions::run(controller, actionName,
                      [&answered](std::optional<QuickActionResult> result) { answered = std::move(result); });
    loop.runUntilIdle();
    EXPECT_TRUE(answered) << actionName << " gave no answer";
    return answered.value_or(std::nullopt);
}

}  // namespace zolvat::testing
