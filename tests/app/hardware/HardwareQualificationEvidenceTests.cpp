/*
 * Builds the model capability matrix from system values that a test can remove and checks what
 * survives. The evidence object asks for each value by name through a callback at the time of the
 * call, so erasing an entry changes the next matrix without a new object.
 */
#include "app/hardware/HardwareQualificationEvidence.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zolvat {
namespace {

struct EvidenceTest : ::testing::Test {
    // The transparent comparator lets the callback look up a string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> systemValues{{"hw.model", "Mac16,6"}, {"kern.osversion", "25E100"}};
    Observable<std::optional<HardwareQualificationSession>> session;
    Observable<std::optional<HardwareServiceRestartProof>> restartProof;
    Observable<std::optional<HardwareSleepWakeProof>> sleepWakeProof;
    Observable<std::optional<HardwareGuardianCrashProof>> crashProof;
    Observable<bool> crashImportRejected{false};
    HardwareQualificationEvidence evidence{
        [this](std::string_view name) -> std::optional<std::string> {
            auto found = systemValues.find(name);
            if (found == systemValues.end()) return std::nullopt;
            return found->second;
        },
        {session, restartProof, sleepWakeProof, crashProof, crashImportRejected}};
};

TEST_F(EvidenceTest, TheModelMatrixNeedsOnlyTheModel) {
    const Date now(800'000'000);
    const auto matrix = evidence.modelCapabilityMatrix(now);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->operatingSystemBuild, "25E100");
    const auto json = evidence.modelCapabilityMatrixJSON(now);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"modelIdentifier\" : \"Mac16,6\""), std::string::npos);

    // A missing build leaves the matrix with an empty field, while a missing model withholds both
    // the matrix and its JSON.
    systemValues.erase("kern.osversion");
    ASSERT_TRUE(evidence.modelCapabilityMatrix(now));
    EXPECT_FALSE(evidence.modelCapabilityMatrix(now)->operatingSystemBuild);
    systemValues.erase("hw.model");
    EXPECT_FALSE(evidence.modelCapabilityMatrix(now));
    EXPECT_FALSE(evidence.modelCapabilityMatrixJSON(now));
}

}  // namespace
}  // namespace zolvat
