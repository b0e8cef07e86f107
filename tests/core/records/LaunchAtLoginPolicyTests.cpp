/*
 * Checks through one table how each listed service status is presented to the user and whether
 * that presentation counts as registered.
 */
#include "core/records/LaunchAtLoginPolicy.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(LaunchAtLoginPolicyTest, MapsEveryStatus) {
    using Status = PrivilegedServiceStatus;
    using Presentation = LaunchAtLoginPresentation;
    struct Case {
        Status status;
        Presentation presentation;
        bool registered;
    };
    // Waiting for approval still counts as registered, although the item is not yet enabled. The
    // notFound and unknown statuses share one presentation, so the status cannot be recovered from
    // it.
    const Case cases[] = {
        {Status::notRegistered, Presentation::disabled, false},
        {Status::enabled, Presentation::enabled, true},
        {Status::requiresApproval, Presentation::approvalRequired, true},
        {Status::notFound, Presentation::unavailable, false},
        {Status::unknown, Presentation::unavailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.status)));
        auto presentation = LaunchAtLoginPolicy::presentation(c.status);
        EXPECT_EQ(presentation, c.presentation);
        EXPECT_EQ(isRegistered(presentation), c.registered);
    }
}

}  // namespace
}  // namespace zolvat
