/*
 * Checks the policy that decides whether a display has one usable DDC/CI path for reading its
 * brightness. The policy matches the display to a framebuffer, then weighs the interfaces and the
 * pair of luminance probes taken on them, and gives either an admitted channel or one refusal
 * reason. ChannelAdmissionDecision starts from inputs that pass, so a test changes what it wants
 * to break and asks for the refusal. Where several reasons apply, the tests fix which one is
 * reported.
 */
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"

namespace zolvat {
namespace {

using ChannelAdmissionFailure = DDCCIBrightnessChannelAdmissionFailure;
using testing::DDCCIDisplayFixture;
using testing::kDDCNow;

struct ChannelAdmissionDecision {
    // Must stay the first member, because the lists below are copied from it. Later changes to
    // f.display and f.generation reach the policy, but a changed framebuffer, interface or probe
    // has to be edited in the lists.
    DDCCIDisplayFixture f;
    std::vector<DDCCIFramebufferCandidate> framebuffers{f.framebuffer};
    std::vector<DDCCIInterfaceCandidate> interfaces{f.interface};
    std::vector<DDCCILuminanceProbePair> probes{f.pair};
    std::size_t identityCount = 1;

    // Empty when the channel is admitted.
    std::optional<ChannelAdmissionFailure> refusal() const {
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
    // Value and time come from the later of the two probes, which was captured one second before
    // kDDCNow.
    EXPECT_EQ(channel.currentValue, 41);
    EXPECT_EQ(channel.maximumValue, 100);
    EXPECT_EQ(channel.bindingStrength, DDCCIBindingStrength::physicalIdentity);
    EXPECT_EQ(channel.topologyGeneration, 3u);
    EXPECT_EQ(channel.observedAt, kDDCNow - 1);
    EXPECT_TRUE(channel.isBound(f.display, f.framebuffer, f.interface, 3));
    // The same devices under another topology generation no longer match, so a channel does not
    // survive a topology change.
    EXPECT_FALSE(channel.isBound(f.display, f.framebuffer, f.interface, 4));

    // Both sides are zeroed so that they still match each other. A serial number of 0 cannot tell
    // two units of one model apart, so the binding is good for the current topology alone.
    f.display.serialNumber = f.framebuffer.serialNumber = 0;
    EXPECT_EQ(f.channel().bindingStrength, DDCCIBindingStrength::currentTopologyOnly);
}

TEST(DDCCIBrightnessChannelAdmissionTests, RefusalsComeInTheirFixedOrder) {
    // The change is applied to a fresh, passing decision, and expected is the one reason that must
    // come out.
    struct Case_ {
        const char* name;
        std::function<void(ChannelAdmissionDecision&)> change;
        ChannelAdmissionFailure expected;
    };
    // Entries with two faults fix the order: an inactive built-in display is reported as
    // unavailable, not as built-in. Some faults share a reason: an interface with registry ID 0 is
    // reported like a duplicate, and one without reply support like a missing one. The stale
    // entries keep a gap of 0.2 s between probes, so the cadence check passes and the age decides;
    // a probe from the future is stale too.
    const std::vector<Case_> cases = {
        {"vendor 0 beats built-in offline", [](ChannelAdmissionDecision& d) { d.f.display = {7, 0, 1, 1, false, false, true}; }, ChannelAdmissionFailure::invalidDisplayIdentity},
        {"twin displays", [](ChannelAdmissionDecision& d) { d.identityCount = 2; }, ChannelAdmissionFailure::ambiguousDisplayIdentity},
        {"inactive built-in", [](ChannelAdmissionDecision& d) { d.f.display.isBuiltIn = true; d.f.display.isActive = false; }, ChannelAdmissionFailure::displayUnavailable},
        {"built-in", [](ChannelAdmissionDecision& d) { d.f.display.isBuiltIn = true; }, ChannelAdmissionFailure::builtInDisplay},
        {"generation 0", [](ChannelAdmissionDecision& d) { d.f.generation = 0; }, ChannelAdmissionFailure::invalidTopologyGeneration},
        {"duplicate framebuffers", [](ChannelAdmissionDecision& d) { d.framebuffers = {{9, 1, 1, 1}, {9, 2, 2, 2}, d.f.framebuffer}; }, ChannelAdmissionFailure::duplicateFramebufferIdentity},
        {"no framebuffer", [](ChannelAdmissionDecision& d) { d.framebuffers[0].serialNumber = 1; }, ChannelAdmissionFailure::framebufferUnavailable},
        {"two framebuffers", [](ChannelAdmissionDecision& d) { d.framebuffers.push_back({0x1001, 0x10AC, 0xA0B1, 123456}); }, ChannelAdmissionFailure::ambiguousFramebuffer},
        {"interface 0", [](ChannelAdmissionDecision& d) { d.interfaces[0].registryID = 0; }, ChannelAdmissionFailure::duplicateInterfaceIdentity},
        {"duplicate probes", [](ChannelAdmissionDecision& d) { d.probes.push_back(d.probes[0]); }, ChannelAdmissionFailure::duplicateProbeIdentity},
        {"no interface", [](ChannelAdmissionDecision& d) { d.interfaces.clear(); }, ChannelAdmissionFailure::interfaceUnavailable},
        {"no reply support", [](ChannelAdmissionDecision& d) { d.interfaces[0].supportsDDCCIReply = false; }, ChannelAdmissionFailure::interfaceUnavailable},
        {"no probe", [](ChannelAdmissionDecision& d) { d.probes.clear(); }, ChannelAdmissionFailure::noQualifiedLuminanceInterface},
        {"0.09 s apart", [](ChannelAdmissionDecision& d) { d.probes[0].firstCapturedAt = d.probes[0].secondCapturedAt - 0.09; }, ChannelAdmissionFailure::invalidProbeCadence},
        {"2.01 s apart", [](ChannelAdmissionDecision& d) { d.probes[0].firstCapturedAt = d.probes[0].secondCapturedAt - 2.01; }, ChannelAdmissionFailure::invalidProbeCadence},
        {"5.01 s old", [](ChannelAdmissionDecision& d) { d.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow - 5.21, kDDCNow - 5.01}; }, ChannelAdmissionFailure::staleProbe},
        {"from the future", [](ChannelAdmissionDecision& d) { d.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow, kDDCNow + 0.2}; }, ChannelAdmissionFailure::staleProbe},
        {"range changed", [](ChannelAdmissionDecision& d) { d.probes[0].second.maximumValue = 99; }, ChannelAdmissionFailure::changedDisplayRange},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that one case's damage cannot leak into the next.
        ChannelAdmissionDecision decision;
        c.change(decision);
        EXPECT_EQ(decision.refusal(), c.expected) << c.name;
    }
}

TEST(DDCCIBrightnessChannelAdmissionTests, BoundaryCadenceAndAgePass) {
    ChannelAdmissionDecision decision;
    // Both limits at once: the probes are 0.1 s apart and the later one is 5 s old. Both are still
    // accepted, while 0.09 s and 5.01 s are refused above.
    decision.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow - 5.1, kDDCNow - 5};
    EXPECT_EQ(decision.refusal(), std::nullopt);
}

TEST(DDCCIBrightnessChannelAdmissionTests, SeveralInterfacesQualifyOnlyWhenExactlyOneDoes) {
    ChannelAdmissionDecision decision;
    DDCCIInterfaceCandidate second = decision.f.interface;
    second.registryID = 0x2001;
    second.busIndex = 1;
    DDCCILuminanceProbePair secondPair = decision.f.pair;
    // The registry ID ties a probe pair to its interface; without this change both pairs would
    // name the first interface and count as duplicates.
    secondPair.interfaceRegistryID = 0x2001;
    decision.interfaces.push_back(second);
    decision.probes.push_back(secondPair);
    EXPECT_EQ(decision.refusal(), ChannelAdmissionFailure::ambiguousLuminanceInterface);

    // A gap of 3 s breaks the cadence rule for the first interface. That removes the ambiguity,
    // and the second is admitted rather than the whole display refused.
    decision.probes[0].firstCapturedAt = decision.probes[0].secondCapturedAt - 3;
    // Called directly because refusal() drops the admitted channel, which is needed here to see
    // which interface won.
    const auto admission = DDCCIBrightnessChannelAdmissionPolicy::admit(decision.f.display, decision.framebuffers, decision.interfaces,
                                                                        decision.probes, 1, 3, kDDCNow);
    ASSERT_TRUE(admission.admitted());
    EXPECT_EQ(admission.admitted()->interfaceRegistryID, 0x2001u);

    // The first reason found is kept when none qualifies.
    decision.probes[0] = {0x2000, {40, 100}, {41, 100}, kDDCNow - 6.2, kDDCNow - 6};
    // Now both fail for different reasons: the first pair is 6 s old, and the second changed its
    // maximum from 100 to 50.
    decision.probes[1].second.maximumValue = 50;
    EXPECT_EQ(decision.refusal(), ChannelAdmissionFailure::staleProbe);
}

}  // namespace
}  // namespace zolvat
