/*
 * Serves SMC key-info and read-bytes requests by turning the binary parameter block into lookups
 * in the driver's folder and packing the result into a reply block. The request's four-byte code
 * becomes a key name, a binary search over the driver's indexes finds it, and its type or data
 * fills the reply. A probe writes an index to one file and then reads others, so two lookups on
 * the same folder must not interleave.
 */
#include "platform/linux/ApplesmcConnection.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace zolvat::platform {

namespace {

using Block = std::uint8_t[smcParameterBlockSize];

// Accepts digits followed by newlines or spaces and nothing else: "412\n" gives 412, while empty
// text, "12a" and a number beyond 32 bits give none.
std::optional<std::uint32_t> decimal(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    while (end != text.data() && (end[-1] == '\n' || end[-1] == ' ')) --end;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || at == text.data()) return std::nullopt;
    return value;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

// Takes the highest byte first, so 0x46304163 becomes "F0Ac".
std::string keyName(std::uint32_t code) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) name.push_back(static_cast<char>((code >> shift) & 0xFF));
    return name;
}

// Packs the first character highest and pads with spaces, which restores what trimmed() took off a
// short type: "ui8" gives 0x75693820.
std::uint32_t typeCode(const std::string& type) {
    std::uint32_t code = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        code = (code << 8) | static_cast<unsigned char>(index < type.size() ? type[index] : ' ');
    }
    return code;
}

}  // namespace

SMCConnectionOpener ApplesmcConnection::opener(std::filesystem::path folder) {
    return [folder = std::move(folder)]() -> std::unique_ptr<SMCConnection> {
        std::error_code error;
        if (!std::filesystem::exists(folder / "key_count", error)) return nullptr;
        return std::make_unique<ApplesmcConnection>(folder);
    };
}

std::optional<std::string> ApplesmcConnection::attribute(const char* name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return text;
}

std::optional<std::string> ApplesmcConnection::nameAt(std::uint32_t index) const {
    {
        // The inner scope closes the file before the name is read, and the flush makes a refused
        // index show here; in the destructor the error would be lost.
        std::ofstream select(folder_ / "key_at_index");
        if (!(select << index << '\n') || !select.flush()) return std::nullopt;
    }
    auto name = attribute("key_at_index_name");
    if (!name) return std::nullopt;
    return trimmed(*name);
}

// Halves the range [low, high), so 400 keys take at most nine probes. This relies on the driver
// listing names in the byte order by which std::string compares.
std::optional<ApplesmcConnection::Key> ApplesmcConnection::find(const std::string& name) const {
    const auto countText = attribute("key_count");
    const auto count = countText ? decimal(*countText) : std::nullopt;
    if (!count) return std::nullopt;
    std::uint32_t low = 0;
    std::uint32_t high = *count;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const auto found = nameAt(middle);
        if (!found) return std::nullopt;
        if (*found == name) {
            // Read right after selecting it: the driver answers for the selected key.
            const auto type = attribute("key_at_index_type");
            const auto length = attribute("key_at_index_data_length");
            const auto data = attribute("key_at_index_data");
            const auto size = length ? decimal(*length) : std::nullopt;
            // The length attribute says how many bytes count: surplus data is cut off, and too
            // little data gives none.
            if (!type || !data || !size || *size > data->size()) return std::nullopt;
            return Key{trimmed(*type), data->substr(0, *size)};
        }
        if (*found < name) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return std::nullopt;
}

// A request it does not serve gets EINVAL and leaves the output untouched. On entry outputSize is
// the buffer's capacity, on return the length written. A key that is not found still returns 0;
// the reply's result byte tells the caller.
int ApplesmcConnection::callStructMethod(std::uint32_t selector, const std::uint8_t* input, std::size_t inputSize,
                                         std::uint8_t* output, std::size_t& outputSize) {
    if (selector != smc::structSelector || inputSize != smcParameterBlockSize || outputSize < smcParameterBlockSize) {
        return EINVAL;
    }
    std::uint32_t code = 0;
    std::memcpy(&code, input + smc::keyOffset, sizeof code);
    const std::uint8_t command = input[smc::commandOffset];
    if (command != smc::readKeyInfoCommand && command != smc::readBytesCommand) return EINVAL;  // reads only

    // Zeroed, so the fields a command does not fill read as zero, including the result byte when
    // the key was found.
    Block reply{};
    std::memcpy(reply + smc::keyOffset, &code, sizeof code);
    const auto key = find(keyName(code));
    if (!key) {
        reply[smc::resultOffset] = smc::keyNotFoundResult;
    } else if (command == smc::readKeyInfoCommand) {
        const auto size = static_cast<std::uint32_t>(key->data.size());
        const std::uint32_t type = typeCode(key->type);
        std::memcpy(reply + smc::dataSizeOffset, &size, sizeof size);
        std::memcpy(reply + smc::dataTypeOffset, &type, sizeof type);
    } else {
        std::memcpy(reply + smc::dataOffset, key->data.data(), std::min<std::size_t>(key->data.size(), 32));
    }
    std::memcpy(output, reply, smcParameterBlockSize);
    outputSize = smcParameterBlockSize;
    return 0;
}

}  // namespace zolvat::platform
