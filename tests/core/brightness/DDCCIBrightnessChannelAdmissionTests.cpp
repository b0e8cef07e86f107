#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"

namespace zolvat {
namespace {

using Failure = DDCCIBrightnessChannelAdmissionFailure;
using testing::DDCCIDisplayFixture;
using testing::kDDCNow;

struct Decision {
    DDCCIDisplayFixture f;
    std::vector<DDCCIFramebufferCandidate> framebuffers{f.framebuffer};
    std::vector<DDCCIInterfaceCandidate> interfaces{f.interface};
    std::vector<DDCCILuminanceProbePair> probes{f.pair};
    std::size_t identityCount = 1;

    std::optional<Failure> refusal() const {
        return DDCCIBrightnessChannelAdmissionPolicy::admit(f.display, framebuffers, interfaces, probes, identityCount, f.generation, kDDCNow)
            .refusal();
    }
};

TEST(DDCCIBrightnessChannelAdmissionTests, AdmitsTheSingleQualifiedPathWithTheSecondReading) {
    DDCCIDisplayFixture f;
    const AdmittedDDCCIBrightnessReadChannel channel = f.channel();
    EXPECT_EQ(channel.sessionDisplayID, 7u);
    EXPECT_EQ(channel.framebufferRegistryID, 0x1000u);
    EXPECT_EQ(channel.interfaceRegistryID, 0x2000u);
    EXPECT_EQ(channel.currentValue, 41);
    EXPECT_EQ(channel.maximumValue, 100);
    EXPECT_EQ(channel.bindingStrength, DDCCIBindingStrength::physicalIdentity);
    EXPECT_EQ(channel.topologyGeneration, 3u);
    EXPECT_EQ(channel.observedAt, kDDCNow - 1);
    EXPECT_TRUE(channel.isBound(f.display, f.framebuffer, f.interface, 3));
    EXPECT_FALSE(channel.isBound(f.display, f.framebuffer, f.interface, 4));

    f.display.serialNumber = f.framebuffer.serialNumber = 0;
    EXPECT_EQ(f.channel().bindingStrength, DDCCIBindingStrength::currentTopologyOnly);
}

TEST(DDCCIBrightnessChannelAdmissionTests, RefusalsComeInTheirFixedOrder) {
    struct Case_ {
        const char* name;
        std::function<void(Decision&)> change;
        Failure expected;
    };
    const std::vector<Case_> cases = {
        {"vendor 0 beats built-in offline", [](Decision& d) { d.f.display = {7, 0, 1, 1, false, false, true}; }, Failure::invalidDisplayIdentity},
        {"twin displays", [](Decision& d) { d.identityCount = 2; }, Failure::ambiguousDisplayIdentity},
        {"inactive built-in", [](Decision& d) { d.f.display.isBuiltIn = true; d.f.display.isActive = false; }, Failure::displayUnavailable},
        {"built-in", [](Decision& d) { d.f.display.isBuiltIn = true; }, Failure::builtInDisplay},
        {"generation 0", [](Decision& d) { d.f.generation = 0; }, Failure::invalidTopologyGeneration},
        {"duplicate framebuffers", [](Decision& d) { d.framebuffers = {{9, 1, 1, 1}, {9, 2, 2, 2}, d.f.framebuffer}; }, Failure::duplicateFramebufferIdentity},
        {"no framebuffer", [](Decision& d) { d.framebuffers[0].serialNumber = 1; }, Failure::framebufferUnavailable},
        {"two framebuffers", [](Decision& d) { d.framebuffers.push_back({0x1001, 0x10AC, 0xA0B1, 123456}); }, Failure::ambiguousFramebuffer},
        {"interface 0", [](Decision& d) { d.interfaces[0].registryID = 0; }, Failure::duplicateInterfaceIdentity},
        {"duplicate probes", [](Decision& d) { d.probes.push_back(d.probes[0]); }, Failure::duplicateProbeIdentity},
        {"no interface", [](Decision& d) { d.interfaces.clear(); }, Failure::interfaceUnavailable},
        {"no reply support", [](Decision& d) { d.interfaces[0].supportsDDCCIReply = false; }, Failure::interfaceUnavailable},
        {"no probe", [](Decision& d) { d.probes.clear(); }, Failure::noQualifiedLuminanceInterface},
        {"0.09 s apart", [](Decision& d) { d.probes[0].firstCapturedAt = d.probes[0].secondCapturedAt - 0.09; }, Failure::invalidProbeCadence},
        {"2.01 s apart", [](Decision& d) { d.probes[0].firstCapturedAt = d.probes[0].secondCapturedAt - 2.01; }, Failure::invalidProbeCadence},
        {"5.01 s old", [](Decision& d) { d.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow - 5.21, kDDCNow - 5.01}; }, Failure::staleProbe},
        {"from the future", [](Decision& d) { d.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow, kDDCNow + 0.2}; }, Failure::staleProbe},
        {"range changed", [](Decision& d) { d.probes[0].second.maximumValue = 99; }, Failure::changedDisplayRange},
    };
    for (const auto& c : cases) {
        Decision decision;
        c.change(decision);
        EXPECT_EQ(decision.refusal(), c.expected) << c.name;
    }
}

TEST(DDCCIBrightnessChannelAdmissionTests, BoundaryCadenceAndAgePass) {
    Decision decision;
    decision.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow - 5.1, kDDCNow - 5};
    EXPECT_EQ(decision.refusal(), std::nullopt);
}

TEST(DDCCIBrightnessChannelAdmissionTests, SeveralInterfacesQualifyOnlyWhenExactlyOneDoes) {
    Decision decision;
    DDCCIInterfaceCandidate second = decision.f.interface;
    second.registryID = 0x2001;
    second.busIndex = 1;
    DDCCILuminanceProbePair secondPair = decision.f.pair;
    secondPair.interfaceRegistryID = 0x2001;
    decision.interfaces.push_back(second);
    decision.probes.push_back(secondPair);
    EXPECT_EQ(decision.refusal(), Failure::ambiguousLuminanceInterface);

    decision.probes[0].firstCapturedAt = decision.probes[0].secondCapturedAt - 3;
    const auto admission = DDCCIBrightnessChannelAdmissionPolicy::admit(decision.f.display, decision.framebuffers, decision.interfaces,
                                                                        decision.probes, 1, 3, kDDCNow);
    ASSERT_TRUE(admission.admitted());
    EXPECT_EQ(admission.admitted()->interfaceRegistryID, 0x2001u);

    // The first reason found is kept when none qualifies.
    decision.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow - 6.2, kDDCNow - 6};
    decision.probes[1].second.maximumValue = 50;
    EXPECT_EQ(decision.refusal(), Failure::staleProbe);
}

}  // namespace
}  // namespace zolvat
