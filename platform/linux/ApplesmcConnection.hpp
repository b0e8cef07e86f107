#pragma once

// The SMC of an Intel Mac running Linux, through the kernel's applesmc driver: its folder lists
// the SMC's keys in order (key_count) and reads any one of them by index (key_at_index, then
// key_at_index_name, _type, _data_length and _data). This answers the SMC user client's key-info
// and read-bytes commands from it, so the daemons read the real SMC through their one read path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/SMCConnection.hpp"

namespace zolvat::platform {

class ApplesmcConnection final : public SMCConnection {
public:
    static constexpr const char* standardFolder = "/sys/devices/platform/applesmc.768";

    // An opener over the driver's folder: none when the kernel has no applesmc there.
    static SMCConnectionOpener opener(std::filesystem::path folder = standardFolder);

    explicit ApplesmcConnection(std::filesystem::path folder) : folder_(std::move(folder)) {}

    int callStructMethod(std::uint32_t selector, const std::uint8_t* input, std::size_t inputSize,
                         std::uint8_t* output, std::size_t& outputSize) override;

private:
    struct Key {
        std::string type;
        std::string data;
    };
    // The key named `name`, found by halving the sorted key list; none when the SMC has no such key.
    std::optional<Key> find(const std::string& name) const;
    std::optional<std::string> attribute(const char* name) const;
    // Selects the key at `index`; its name, none when the driver refuses.
    std::optional<std::string> nameAt(std::uint32_t index) const;

    std::filesystem::path folder_;
};

}  // namespace zolvat::platform
