/*
 * Reads one SMC key through fixed-size parameter blocks exchanged with the driver. A read takes
 * two exchanges: the first gives the key's data size and type, the second uses that size to fetch
 * the bytes. Each reply passes the same checks in exchangeBlock, and the first fault found ends
 * the read. Faults come back as values in the variant.
 */
#include "daemons/shared/SMCKeyReader.hpp"

#include <array>
#include <cstring>

namespace zolvat {
namespace {

namespace smc = platform::smc;

constexpr std::uint32_t kMaximumDataSize = 32;

using Block = std::array<std::uint8_t, platform::smcParameterBlockSize>;

// Copied with memcpy because the block is a plain byte array with no promise of alignment; the
// number is in the host's byte order.
std::uint32_t load32(const Block& block, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

void store32(Block& block, std::size_t offset, std::uint32_t value) {
    std::memcpy(block.data() + offset, &value, sizeof value);
}

Block request(std::uint32_t key, std::uint8_t command, std::uint32_t dataSize) {
    // Starts as all zeros, so the fields not set here reach the driver as zero.
    Block block{};
    store32(block, smc::keyOffset, key);
    store32(block, smc::dataSizeOffset, dataSize);
    block[smc::commandOffset] = command;
    return block;
}

std::variant<Block, SMCReadFault> exchangeBlock(platform::SMCConnection& connection, const Block& input) {
    Block output{};
    std::size_t outputSize = output.size();
    const int status = connection.callStructMethod(smc::structSelector, input.data(), input.size(), output.data(), outputSize);
    // A reply of another length is refused as well: the fields it did not fill would read as zeros
    // from `output`, and a zero result counts as success.
    if (status != 0 || outputSize != output.size()) return SMCReadFault::driverFailure;
    // Tested before the general case below, which would otherwise report a missing key as a
    // rejection.
    if (output[smc::resultOffset] == smc::keyNotFoundResult) return SMCReadFault::keyNotFound;
    if (output[smc::resultOffset] != 0) return SMCReadFault::firmwareRejection;
    return output;
}

}  // namespace

std::optional<std::uint32_t> smcKeyCode(std::string_view key) {
    if (key.size() != 4) return std::nullopt;
    std::uint32_t code = 0;
    // "TC0P" gives 0x54433050. The unsigned byte keeps values from 0x80 up from spreading their
    // sign over the earlier bytes.
    for (unsigned char byte : key) code = (code << 8) | byte;
    return code;
}

std::optional<std::string> smcTypeText(std::uint32_t code) {
    std::string text;
    // Takes the highest byte first, the reverse of smcKeyCode: 0x666C7420 gives "flt " with its
    // trailing space, since 0x20 is accepted.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte < 0x20 || byte > 0x7E) return std::nullopt;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

std::variant<SMCKeyReader, SMCReadFault> SMCKeyReader::open(const platform::SMCConnectionOpener& opener,
                                                            const Clock& clock) {
    // An empty opener counts as one that could not open the connection.
    auto connection = opener ? opener() : nullptr;
    if (!connection) return SMCReadFault::unavailable;
    return SMCKeyReader(std::move(connection), clock);
}

std::variant<SMCRawReading, SMCReadFault> SMCKeyReader::read(std::string_view key, std::optional<Date> capturedAt) {
    const auto code = smcKeyCode(key);
    if (!code) return SMCReadFault::invalidKey;

    auto info = exchangeBlock(*connection_, request(*code, smc::readKeyInfoCommand, 0));
    if (const auto* fault = std::get_if<SMCReadFault>(&info)) return *fault;
    const std::uint32_t dataSize = load32(std::get<Block>(info), smc::dataSizeOffset);
    // The size comes from the reply and sets how many bytes are copied out below, so it is bounded
    // before use; 32 passes, 0 and 33 do not.
    if (dataSize == 0 || dataSize > kMaximumDataSize) return SMCReadFault::invalidMetadata;

    auto value = exchangeBlock(*connection_, request(*code, smc::readBytesCommand, dataSize));
    if (const auto* fault = std::get_if<SMCReadFault>(&value)) return *fault;
    // The type is in the first reply, not the second. It is checked after the second exchange, so
    // a fault there is reported ahead of an unprintable type.
    const auto type = smcTypeText(load32(std::get<Block>(info), smc::dataTypeOffset));
    if (!type) return SMCReadFault::invalidMetadata;

    const auto& data = std::get<Block>(value);
    // The block is longer than the data, so just `dataSize` bytes from the data offset are kept.
    SMCRawReading reading{std::string(key), *type,
                          std::vector<std::uint8_t>(data.begin() + smc::dataOffset, data.begin() + smc::dataOffset + dataSize),
                          capturedAt.value_or(clock_->now())};
    return reading;
}

}  // namespace zolvat
