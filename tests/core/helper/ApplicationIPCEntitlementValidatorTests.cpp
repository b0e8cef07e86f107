#include "core/helper/ApplicationIPCEntitlementValidator.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

using V = ApplicationIPCEntitlementValidation;

TEST(ApplicationIPCEntitlementValidatorTests, FirstFailedCheckDecides) {
    using Groups = std::optional<std::vector<std::string>>;
    const std::string group = "K7QZ4WX2PM.com.mervadon.zolvat";
    const std::string service = group + ".hardware-helper";
    struct Case {
        std::optional<bool> sandbox;
        Groups groups;
        std::string expectedGroup;
        std::string service;
        V expected;
    };
    const Case cases[] = {
        {std::nullopt, Groups{{group}}, group, service, V::valid},
        {false, Groups{{group}}, group, service, V::valid},
        {true, std::nullopt, group, service, V::entitlementsUnavailable},
        {true, Groups{{group}}, group, service, V::appSandboxIncompatible},
        {false, Groups{{group, group}}, group, service, V::applicationGroupMismatch},
        {false, Groups{std::vector<std::string>{}}, group, service, V::applicationGroupMismatch},
        {false, Groups{{""}}, "", ".x", V::helperMachServiceMismatch},
        {false, Groups{{group}}, group, group + ".", V::helperMachServiceMismatch},
        {false, Groups{{group}}, group, group + "x.helper", V::helperMachServiceMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationIPCEntitlementValidator::validate(c.sandbox, c.groups, c.expectedGroup, c.service), c.expected)
            << c.service;
    }
    EXPECT_EQ(encodeJSON(V::appSandboxIncompatible), "\"appSandboxMissing\"");
    EXPECT_EQ(decodeJSON<V>("\"appSandboxMissing\""), V::appSandboxIncompatible);
    EXPECT_THROW(decodeJSON<V>("\"appSandboxIncompatible\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
