/*
 * Checks the two-call SMC key read at three levels: the raw request block and fault codes of the
 * shared reader, and the exceptions that the helper's and the guardian's connections make of the
 * same failures. A simulated SMC stores the keys, counts the calls, keeps the last request and can
 * be told to fail. Its overrides stay in force until reset, so the tests that set several undo
 * each before the next check.
 */
#include "daemons/shared/SMCKeyReader.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "daemons/fan-guardian/GuardianSMCReadConnection.hpp"
#include "daemons/hardware-helper/SMCReadConnection.hpp"
#include "platform/sim/SimulatedSMC.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using platform::SimulatedSMC;

// Reads four bytes in the host's byte order; memcpy avoids any alignment demand on the offset.
// Nothing is bounds-checked, so the caller must know that the block holds offset + 4 bytes.
std::uint32_t fieldAt(const std::vector<std::uint8_t>& block, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

class SMCReadTest : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedSMC> smc = SimulatedSMC::make();
    ManualClock clock;
};

TEST_F(SMCReadTest, ReadsAKeyWithTwoCallsAndSendsOnlyTheFieldsItMust) {
    // As a little-endian float these bytes are 0x44960000, or 1200, but the reader must hand them
    // back undecoded.
    smc->setKey("F0Ac", "flt ", {0x00, 0x00, 0x96, 0x44});
    SMCReadConnection connection(smc->opener(), clock);
    const auto reading = connection.read("F0Ac");
    EXPECT_EQ(reading, (SMCRawReading{"F0Ac", "flt ", {0x00, 0x00, 0x96, 0x44}, clock.now()}));
    EXPECT_EQ(smc->callCount(), 2u);

    // The read-bytes block: key code with "F" most significant, the learned size, command 5 and
    // nothing else set (the type stays 0).
    auto block = smc->lastInput();
    // Must stop the test on a mismatch, since the lines below index into the block.
    ASSERT_EQ(block.size(), 80u);
    EXPECT_EQ(fieldAt(block, 0), 0x46304163u);
    EXPECT_EQ(fieldAt(block, 28), 4u);
    EXPECT_EQ(block[42], 5);
    // Clearing the three checked fields leaves a block that must be all zero, which proves that no
    // other byte was set.
    block[42] = 0;
    std::memset(block.data(), 0, 4);
    std::memset(block.data() + 28, 0, 4);
    EXPECT_EQ(block, std::vector<std::uint8_t>(80, 0));
}

// The call counts show where each check sits: a key that is not four bytes long fails before any
// call, a bad size after the metadata call, and an unprintable type only after the bytes were read
// too.
TEST_F(SMCReadTest, MetadataAndKeyChecksFailWithTheCallsTheyNeed) {
    struct Case {
        const char* name;
        std::string key;
        SimulatedSMC::Key value;
        SMCReadFault expected;
        std::size_t calls;
    };
    const auto ui8 = 0x75693820u;
    const Case cases[] = {
        {"three bytes", "F0A", {ui8, 1, {1}}, SMCReadFault::invalidKey, 0},
        {"five bytes", "F0Acx", {ui8, 1, {1}}, SMCReadFault::invalidKey, 0},
        {"size 0", "F0Ac", {ui8, 0, {}}, SMCReadFault::invalidMetadata, 1},
        {"size 33", "F0Ac", {ui8, 33, std::vector<std::uint8_t>(33, 1)}, SMCReadFault::invalidMetadata, 1},
        {"type with 0x1F", "F0Ac", {0x7569381Fu, 1, {1}}, SMCReadFault::invalidMetadata, 2},
        {"type with 0x7F", "F0Ac", {0x7F693820u, 1, {1}}, SMCReadFault::invalidMetadata, 2},
    };
    for (const auto& c : cases) {
        auto fresh = SimulatedSMC::make();
        // The key is stored under its valid name in every row, while the read uses the row's own
        // name.
        fresh->setRawKey("F0Ac", c.value);
        auto reader = std::get<SMCKeyReader>(SMCKeyReader::open(fresh->opener(), clock));
        auto result = reader.read(c.key);
        // std::get would throw on a successful reading, so the alternative is asserted first.
        ASSERT_TRUE(std::holds_alternative<SMCReadFault>(result)) << c.name;
        EXPECT_EQ(std::get<SMCReadFault>(result), c.expected) << c.name;
        EXPECT_EQ(fresh->callCount(), c.calls) << c.name;
    }
}

TEST_F(SMCReadTest, ThirtyTwoBytesAndAMultiByteKeyAreAccepted) {
    // 32 is the largest size accepted; the table above refuses 33.
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    // The literal is split because a hex escape takes every hex digit that follows, and "A" and
    // "b" are both hex digits.
    const std::string key = "\xC3\xA9" "Ab";  // one two-byte character and two ASCII ones
    smc->setKey(key, "ui8 ", bytes);
    // The length rule counts bytes, not characters. Each byte must enter the code unsigned: a
    // sign-extended 0xC3 or 0xA9 would spoil the bits above it.
    EXPECT_EQ(smcKeyCode(key), 0xC3A94162u);
    SMCReadConnection connection(smc->opener(), clock);
    const auto reading = connection.read(key);
    EXPECT_EQ(reading.bytes, bytes);
    EXPECT_EQ(reading.dataType, "ui8 ");
}

TEST_F(SMCReadTest, KernelAndFirmwareFailuresMapToEachDaemonsErrors) {
    smc->setKey("F0Ac", "flt ", {0, 0, 0, 0});
    SMCReadConnection helper(smc->opener(), clock);
    GuardianSMCReadConnection guardian(smc->opener(), clock);
    auto helperCase = [&](const std::string& key) {
        return testing::thrownCase<SMCReadError>([&] { helper.read(key); });
    };
    auto guardianCase = [&](const std::string& key) {
        return testing::thrownCase<GuardianSMCReadError>([&] { guardian.read(key); });
    };

    // A key the controller does not know.
    EXPECT_EQ(helperCase("Ffff"), SMCReadError::Case::firmwareRejection);
    // The guardian tells an unknown key from other refusals, where the helper reports both as a
    // firmware rejection.
    EXPECT_EQ(guardianCase("Ffff"), GuardianSMCReadError::Case::keyNotFound);
    EXPECT_EQ(guardian.readIfPresent("Ffff"), std::nullopt);

    // Any other refusal must still throw from readIfPresent, or a failing controller would look
    // like an absent key.
    smc->setResultOverride(1);
    EXPECT_EQ(helperCase("F0Ac"), SMCReadError::Case::firmwareRejection);
    EXPECT_THROW(guardian.readIfPresent("F0Ac"), GuardianSMCReadError);
    smc->setResultOverride(std::nullopt);

    // Four bytes short of the full 80-byte block counts as a driver failure, even though the call
    // itself succeeded.
    smc->setOutputSize(76);
    EXPECT_EQ(helperCase("F0Ac"), SMCReadError::Case::driverFailure);
    // The size is restored first, so that the kernel status alone causes the next failure.
    smc->setOutputSize(80);
    smc->setKernelStatus(-1);
    EXPECT_EQ(guardianCase("F0Ac"), GuardianSMCReadError::Case::driverFailure);
    smc->setKernelStatus(0);

    // A failed read leaves the connection usable.
    EXPECT_EQ(helper.read("F0Ac").key, "F0Ac");
    const Date passTime(12345.0);
    // A date passed in becomes the capture time, so the keys of one pass can share a single time.
    EXPECT_EQ(guardian.readIfPresent("F0Ac", passTime)->capturedAt, passTime);
}

TEST_F(SMCReadTest, OpeningFailsWithoutTheServiceAndClosesOnRelease) {
    smc->setAvailable(false);
    EXPECT_THROW(SMCReadConnection(smc->opener(), clock), SMCReadError);
    EXPECT_THROW(GuardianSMCReadConnection(smc->opener(), clock), GuardianSMCReadError);
    EXPECT_THROW(SMCReadConnection(platform::hostSMCConnectionOpener(), clock), SMCReadError);
    smc->setAvailable(true);
    {
        // The inner scope ends the connection's life, and its destructor must give the connection
        // back.
        SMCReadConnection connection(smc->opener(), clock);
        EXPECT_EQ(smc->openConnections(), 1u);
    }
    EXPECT_EQ(smc->openConnections(), 0u);
}

TEST(SMCTypeTextTest, DecodesPrintableCodesWithTheirTrailingSpace) {
    EXPECT_EQ(smcTypeText(0x75693820u), "ui8 ");
    EXPECT_EQ(smcTypeText(0x666C7420u), "flt ");
    // A zero byte is not printable, so the whole code is refused rather than shortened to "flt".
    EXPECT_EQ(smcTypeText(0x666C7400u), std::nullopt);
}

}  // namespace
}  // namespace zolvat
