/*
 * Pins the rule that folds the registration states of two services, helper and guardian, into one
 * suite state, then the install and removal orders, the JSON names and the IPC names that go with
 * it.
 */
#include "core/helper/PrivilegedServiceSuitePolicy.hpp"

#include <gtest/gtest.h>

#include "core/helper/PrivilegedServiceIPCIdentity.hpp"

namespace zolvat {
namespace {

TEST(PrivilegedServiceSuitePolicyTests, WholeTable) {
    using S = PrivilegedServiceStatus;
    using R = PrivilegedServiceSuiteState;
    // Both axes use this order, so a table cell is read by the same index meaning across and down.
    // One notFound outranks everything, but two notFound give notInstalled; after that approval
    // outranks unknown.
    const S columns[] = {S::notRegistered, S::enabled, S::requiresApproval, S::notFound, S::unknown};
    // Rows: helper; columns: guardian.
    const R table[5][5] = {
        {R::notInstalled, R::partialRegistration, R::approvalRequired, R::notFound, R::unknown},
        {R::partialRegistration, R::enabled, R::approvalRequired, R::notFound, R::unknown},
        {R::approvalRequired, R::approvalRequired, R::approvalRequired, R::notFound, R::approvalRequired},
        {R::notFound, R::notFound, R::notFound, R::notInstalled, R::notFound},
        {R::unknown, R::unknown, R::approvalRequired, R::notFound, R::unknown},
    };
    for (int h = 0; h < 5; ++h) {
        for (int g = 0; g < 5; ++g) {
            EXPECT_EQ(PrivilegedServiceSuitePolicy::evaluate(columns[h], columns[g]), table[h][g])
                << toString(columns[h]) << " / " << toString(columns[g]);
        }
    }
}

TEST(PrivilegedServiceSuitePolicyTests, OrdersTextsAndIdentities) {
    using C = PrivilegedServiceComponent;
    // The guardian goes in first and comes out last, so the helper is not registered without it at
    // either end.
    EXPECT_EQ(PrivilegedServiceSuitePolicy::installationOrder, (std::array<C, 2>{C::guardian, C::helper}));
    EXPECT_EQ(PrivilegedServiceSuitePolicy::removalOrder, (std::array<C, 2>{C::helper, C::guardian}));
    EXPECT_EQ(encodeJSON(PrivilegedServiceSuiteState::partialRegistration), "\"partialRegistration\"");
    // Decoding is case-sensitive: the capital H is enough to throw.
    EXPECT_THROW(decodeJSON<PrivilegedServiceComponent>("\"Helper\""), DecodingError);
    EXPECT_EQ(std::string(PrivilegedServiceIPCIdentity::helperMachService),
              std::string(PrivilegedServiceIPCIdentity::applicationGroup) + ".hardware-helper");
    EXPECT_EQ(std::string(PrivilegedServiceIPCIdentity::guardianMachService).size(), 43u);
}

}  // namespace
}  // namespace zolvat
