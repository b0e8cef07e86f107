/*
 * Checks the verdict on an application's sandbox flag, application groups and Mach service name,
 * and the step that reads the first two from signed entitlements. One table feeds the validator
 * directly, while the other feeds JSON to fromSigned and compares what was extracted. The last
 * checks pass whole entitlement values to the function that validates them.
 */
#include "core/helper/ApplicationIPCEntitlementValidator.hpp"

#include <gtest/gtest.h>

#include "base/JSONValue.hpp"
#include "core/helper/ApplicationIPCEntitlements.hpp"

namespace zolvat {
namespace {

using EntitlementValidation = ApplicationIPCEntitlementValidation;

TEST(ApplicationIPCEntitlementValidatorTests, FirstFailedCheckDecides) {
    using Groups = std::optional<std::vector<std::string>>;
    const std::string group = "K7QZ4WX2PM.com.mervadon.zolvat";
    const std::string service = group + ".hardware-helper";
    struct Case {
        // Absent and false lead to the same verdict; an explicit true is what makes the
        // application incompatible.
        std::optional<bool> sandbox;
        Groups groups;
        std::string expectedGroup;
        std::string service;
        EntitlementValidation expected;
    };
    // Missing groups are reported even when the sandbox flag is true, so that check comes first.
    // The group list must be exactly the expected one: a duplicate or an empty list fails. The
    // service must be the group, a dot and some further text, so a bare trailing dot fails and so
    // does "x.helper" joined straight to the group. An empty group fails at the service check even
    // though it equals the expected one.
    const Case cases[] = {
        {std::nullopt, Groups{{group}}, group, service, EntitlementValidation::valid},
        {false, Groups{{group}}, group, service, EntitlementValidation::valid},
        {true, std::nullopt, group, service, EntitlementValidation::entitlementsUnavailable},
        {true, Groups{{group}}, group, service, EntitlementValidation::appSandboxIncompatible},
        {false, Groups{{group, group}}, group, service, EntitlementValidation::applicationGroupMismatch},
        {false, Groups{std::vector<std::string>{}}, group, service, EntitlementValidation::applicationGroupMismatch},
        {false, Groups{{""}}, "", ".x", EntitlementValidation::helperMachServiceMismatch},
        {false, Groups{{group}}, group, group + ".", EntitlementValidation::helperMachServiceMismatch},
        {false, Groups{{group}}, group, group + "x.helper", EntitlementValidation::helperMachServiceMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationIPCEntitlementValidator::validate(c.sandbox, c.groups, c.expectedGroup, c.service), c.expected)
            << c.service;
    }
    // The stored text differs from the enumerator name, and the name itself does not decode, so
    // renaming the enumerator must leave the text alone.
    EXPECT_EQ(encodeJSON(EntitlementValidation::appSandboxIncompatible), "\"appSandboxMissing\"");
    EXPECT_EQ(decodeJSON<EntitlementValidation>("\"appSandboxMissing\""), EntitlementValidation::appSandboxIncompatible);
    EXPECT_THROW(decodeJSON<EntitlementValidation>("\"appSandboxIncompatible\""), DecodingError);
}

TEST(ApplicationIPCEntitlementValidatorTests, SignedEntitlementsOfAnotherTypeReadAsAbsent) {
    using Groups = std::optional<std::vector<std::string>>;
    struct Case {
        const char* entitlements;  // JSON; empty: none signed
        std::optional<bool> sandbox;
        Groups groups;
    };
    // A value of the wrong type is dropped without an error: 1 and "false" leave the flag unset,
    // and one number among the groups discards the whole list. An empty array survives as an empty
    // list, which is different from no list.
    const Case cases[] = {
        {"", std::nullopt, std::nullopt},
        {"[]", std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt},
        {R"({"com.apple.security.app-sandbox":true,"com.apple.security.application-groups":["g"]})", true, Groups{{"g"}}},
        {R"({"com.apple.security.app-sandbox":1,"com.apple.security.application-groups":[]})", std::nullopt,
         Groups{std::vector<std::string>{}}},
        {R"({"com.apple.security.app-sandbox":"false","com.apple.security.application-groups":"g"})", std::nullopt,
         std::nullopt},
        {R"({"com.apple.security.application-groups":["g",1]})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<JSONValue> signedEntitlements;
        // Empty text is not JSON, so it stands for an unset optional and is never parsed.
        if (*c.entitlements != '\0') signedEntitlements = parseJSON(c.entitlements);
        EXPECT_EQ(ApplicationIPCEntitlements::fromSigned(signedEntitlements), (ApplicationIPCEntitlements{c.sandbox, c.groups}))
            << c.entitlements;
    }
    EXPECT_EQ(validateApplicationIPCEntitlements(std::nullopt), EntitlementValidation::entitlementsUnavailable);
    EXPECT_EQ(validateApplicationIPCEntitlements(ApplicationIPCEntitlements{false, Groups{{"group.com.mervadon.zolvat"}}}),
              EntitlementValidation::valid);
}

}  // namespace
}  // namespace zolvat
