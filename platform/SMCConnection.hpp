#pragma once

// The System Management Controller's user client: one open connection that exchanges the fixed
// 80-byte parameter block through a structure call. Only a Mac has one: on Linux an Intel Mac's
// through the applesmc driver, elsewhere opening it fails; the simulated Mac answers for tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zolvat::platform {

inline constexpr std::size_t smcParameterBlockSize = 80;

// The parameter block's fields that are set or read (integers in the machine's order); every
// other byte stays 0.
namespace smc {
inline constexpr std::size_t keyOffset = 0;        // UInt32 four-character code
inline constexpr std::size_t dataSizeOffset = 28;  // UInt32
inline constexpr std::size_t dataTypeOffset = 32;  // UInt32 four-character code
inline constexpr std::size_t resultOffset = 40;    // UInt8, 0 is success
inline constexpr std::size_t commandOffset = 42;   // UInt8
inline constexpr std::size_t dataOffset = 48;      // 32 raw bytes
inline constexpr std::uint32_t structSelector = 2;
inline constexpr std::uint8_t readBytesCommand = 5;
inline constexpr std::uint8_t readKeyInfoCommand = 9;
inline constexpr std::uint8_t keyNotFoundResult = 132;
}  // namespace smc

class SMCConnection {
public:
    virtual ~SMCConnection() = default;  // closes the connection

    // One structure call with `selector`: reads `inputSize` bytes of `input`, writes at most
    // `outputSize` bytes to `output` and sets `outputSize` to what it wrote. Returns the kernel's
    // status, 0 on success.
    virtual int callStructMethod(std::uint32_t selector, const std::uint8_t* input, std::size_t inputSize,
                                 std::uint8_t* output, std::size_t& outputSize) = 0;
};

// Opens a new user-client connection, or gives none when the service is absent or refuses.
using SMCConnectionOpener = std::function<std::unique_ptr<SMCConnection>()>;

// The host's own SMC: the applesmc driver's, where the kernel has it; none otherwise.
SMCConnectionOpener hostSMCConnectionOpener();

}  // namespace zolvat::platform
