/*
 * Drives ApplesmcConnection with raw SMC parameter blocks against a folder of ordinary files laid
 * out like the driver's. The fixture writes the files, request() builds an input block, exchange()
 * sends it over a fresh connection, and load32() picks numbers out of the reply. A reply is judged
 * at two levels: the status of the call itself, and the result byte inside the block.
 */
#include "platform/linux/ApplesmcConnection.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;

using Block = std::array<std::uint8_t, smcParameterBlockSize>;

// Packs the first four characters into one number, first character highest, so "TC0P" becomes
// 0x54433050, and stores it in the machine's own byte order. The key must have at least four
// characters. Everything but key and command stays zero.
Block request(const char* key, std::uint8_t command) {
    Block block{};
    std::uint32_t code = 0;
    for (int index = 0; index < 4; ++index) code = (code << 8) | static_cast<unsigned char>(key[index]);
    std::memcpy(block.data() + smc::keyOffset, &code, sizeof code);
    block[smc::commandOffset] = command;
    return block;
}

// Copies the bytes out because the offset into a byte array promises no alignment for a 32-bit
// read.
std::uint32_t load32(const Block& block, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

// The driver's folder as real files, holding one key: a plain folder cannot switch its answers
// when key_at_index is written, so the one key is what every selection shows.
class ApplesmcConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(folder / "key_count") << "1\n";
        std::ofstream(folder / "key_at_index") << "0\n";
        std::ofstream(folder / "key_at_index_name") << "TC0P\n";
        std::ofstream(folder / "key_at_index_type") << "sp78\n";
        std::ofstream(folder / "key_at_index_data_length") << "2\n";
        // The value is raw bytes without a newline, and its length matches the 2 in
        // key_at_index_data_length. Each temporary stream closes at the end of its statement, so
        // the contents are on disk before a connection opens them.
        std::ofstream(folder / "key_at_index_data", std::ios::binary) << std::string("\x2a\x80", 2);
    }

    Block exchange(const Block& input, int& status) {
        // opener() returns a callable, and calling it makes the connection. It is used without a
        // null check, which relies on SetUp having filled the folder.
        auto connection = ApplesmcConnection::opener(folder.path())();
        Block output{};
        std::size_t size = output.size();
        status = connection->callStructMethod(smc::structSelector, input.data(), input.size(), output.data(), size);
        return output;
    }

    testing::TemporaryDirectory folder{"zolvat-applesmc"};
};

TEST_F(ApplesmcConnectionTest, AnswersTheSMCsKeyInfoAndBytesFromTheDriversFiles) {
    int status = -1;
    const Block info = exchange(request("TC0P", smc::readKeyInfoCommand), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(info[smc::resultOffset], 0);
    EXPECT_EQ(load32(info, smc::dataSizeOffset), 2u);
    EXPECT_EQ(load32(info, smc::dataTypeOffset), 0x73703738u);  // "sp78"

    const Block bytes = exchange(request("TC0P", smc::readBytesCommand), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bytes[smc::dataOffset], 0x2a);
    EXPECT_EQ(bytes[smc::dataOffset + 1], 0x80);

    // An unknown key is an answer and not a failed call: the status stays 0 and the result byte
    // carries the refusal. The write command below is instead refused by the status.
    EXPECT_EQ(exchange(request("TG0P", smc::readKeyInfoCommand), status)[smc::resultOffset], smc::keyNotFoundResult);
    EXPECT_EQ(status, 0);
    exchange(request("TC0P", 6), status);  // a write command
    EXPECT_NE(status, 0);
}

TEST_F(ApplesmcConnectionTest, AKernelWithoutTheDriverHasNoSMC) {
    // The opener can be made for a missing folder; it is calling it that gives null.
    EXPECT_EQ(ApplesmcConnection::opener(folder / "absent")(), nullptr);
}

}  // namespace
}  // namespace zolvat::platform
