/*
 * Decides whether an adapter may supply the evidence for a condition. Admission looks at the
 * descriptor's form first, then at its trust, and then compares the capabilities it declares with
 * those the condition requires. The required set is computed from the condition's own fields, so
 * two conditions of the same kind can ask for different capabilities. A refusal carries its
 * reason, and for capabilities that reason lists what is lacking.
 */
#include "core/sentinel/SentinelAdapterAdmissionPolicy.hpp"

#include <gtest/gtest.h>

#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using Capability = SentinelAdapterCapability;
using AdapterFailure = SentinelAdapterAdmissionFailure;
using Trust = SentinelAdapterIdentityTrust;

// Expected refusal for lacking capabilities. The comparison is exact, so the set must name those
// that are absent and none that the adapter already has.
SentinelAdapterAdmission missing(std::set<Capability> capabilities) {
    return SentinelAdapterAdmission::refused(AdapterFailure{AdapterFailure::MissingCapabilities{std::move(capabilities)}});
}

const SentinelAdapterAdmission kAdapterInvalid = SentinelAdapterAdmission::refused(AdapterFailure{AdapterFailure::InvalidDescriptor{}});

TEST(SentinelAdapterAdmissionPolicyTests, ADescriptorMustBeWellFormedAndTrusted) {
    const SentinelCondition signal = signalClause(UUID::random()).condition;
    // The single capability taskState is enough for the signal condition, so identifier, name and
    // trust alone decide these results.
    auto admit = [&](std::string identifier, std::string name, Trust trust = Trust::userApprovedLocalIdentity) {
        return SentinelAdapterAdmissionPolicy::admit({std::move(identifier), std::move(name), trust, {Capability::taskState}},
                                                     signal);
    };
    // 96 characters is the longest identifier accepted, and 97 is refused.
    EXPECT_EQ(admit(std::string(96, 'a'), "Local"), SentinelAdapterAdmission::admitted());
    EXPECT_EQ(admit(std::string(97, 'a'), "Local"), kAdapterInvalid);
    EXPECT_EQ(admit("a b", "Local"), kAdapterInvalid);
    EXPECT_EQ(admit("a/b", "Local"), kAdapterInvalid);
    EXPECT_EQ(admit("", "Local"), kAdapterInvalid);
    EXPECT_EQ(admit("a", "   "), kAdapterInvalid);
    // The name is 80 characters long with its padding and 78 without it, so it fits either way,
    // while 81 visible characters do not.
    EXPECT_EQ(admit("a", " " + std::string(78, 'n') + " "), SentinelAdapterAdmission::admitted());
    EXPECT_EQ(admit("a", std::string(81, 'n')), kAdapterInvalid);
    // Wrong in both form and trust. The form is reported, so the trust check comes after it.
    EXPECT_EQ(admit("a b", "Local", Trust::unverified), kAdapterInvalid);
    EXPECT_EQ(admit("a", "Local", Trust::unverified),
              SentinelAdapterAdmission::refused(AdapterFailure{AdapterFailure::UnverifiedIdentity{}}));
}

TEST(SentinelAdapterAdmissionPolicyTests, EachConditionNeedsTheCapabilitiesItsFieldsAsk) {
    const auto& transferAdapter = SentinelBuiltInConnector::filesystemTransferAdapter();
    // Varies the two fields that add requirements: the demand for no errors and the item's digest.
    auto transfer = [](bool noErrors, std::optional<std::string> digest) {
        return transferClause(UUID::random(), {SentinelTransferItem{"a", 1, std::move(digest)}}, noErrors).condition;
    };
    EXPECT_TRUE(SentinelAdapterAdmissionPolicy::admit(transferAdapter, transfer(false, std::string(64, 'a'))).isAdmitted());
    // The built-in transfer adapter met the digest condition above, so the error channel is the
    // one thing it lacks here.
    EXPECT_EQ(SentinelAdapterAdmissionPolicy::admit(transferAdapter, transfer(true, std::nullopt)),
              missing({Capability::explicitErrorChannel}));
    EXPECT_TRUE(SentinelAdapterAdmissionPolicy::admit(SentinelBuiltInConnector::shortcutsAdapter(),
                                                      signalClause(UUID::random()).condition)
                    .isAdmitted());

    // Trusted and well formed, but with one capability, so the outcome depends on the completion
    // requirement alone.
    SentinelAdapterDescriptor processOnly{"p", "Process", Trust::bundledCodeSignature, {Capability::processIdentity}};
    using Requirement = SentinelProcessCompletionRequirement;
    EXPECT_EQ(SentinelAdapterAdmissionPolicy::admit(processOnly, processClause(UUID::random(), Requirement::successfulExit).condition),
              missing({Capability::trustedExitStatus}));
    // Without the demand for a successful exit, knowing the process is enough and no exit status
    // is needed.
    EXPECT_TRUE(SentinelAdapterAdmissionPolicy::admit(processOnly, processClause(UUID::random()).condition).isAdmitted());

    EXPECT_EQ(SentinelAdapterAdmissionPolicy::requiredCapabilities(fileClause(UUID::random(), 1, 1, std::string(64, 'a')).condition),
              (std::set<Capability>{Capability::fileMetadata, Capability::contentDigest}));
    // With both optional demands present, the error channel and the digest join the manifest and
    // file metadata that a transfer needs here.
    EXPECT_EQ(SentinelAdapterAdmissionPolicy::requiredCapabilities(transfer(true, std::string(64, 'a'))),
              (std::set<Capability>{Capability::transferManifest, Capability::fileMetadata, Capability::explicitErrorChannel,
                                    Capability::contentDigest}));
}

TEST(SentinelAdapterAdmissionPolicyTests, DescriptorsRoundTripAndRefuseUnknownCapabilities) {
    const auto& adapter = SentinelBuiltInConnector::filesystemTransferAdapter();
    // Equality after the round trip covers the capability set as well as the strings and the trust
    // level.
    EXPECT_EQ(decodeJSON<SentinelAdapterDescriptor>(encodeJSON(adapter)), adapter);
    // An unknown capability stops decoding altogether instead of being dropped, so a descriptor
    // cannot lose one of its claims unnoticed.
    EXPECT_THROW(decodeJSON<SentinelAdapterDescriptor>(
                     R"({"identifier":"x","displayName":"X","identityTrust":"unverified","capabilities":["telepathy"]})"),
                 DecodingError);
    // Decoding judges nothing: admission does.
    auto blank = decodeJSON<SentinelAdapterDescriptor>(
        R"({"identifier":"","displayName":"","identityTrust":"unverified","capabilities":[]})");
    // The blank descriptor is unverified too, and again the form is what gets reported.
    EXPECT_EQ(SentinelAdapterAdmissionPolicy::admit(blank, signalClause(UUID::random()).condition), kAdapterInvalid);
}

}  // namespace
}  // namespace zolvat
