#pragma once

// The simulated Mac's System Management Controller: a table of keys answered through the user
// client's parameter block, with switches for the faults a real controller or kernel shows.
// Safe to use from any thread; connections share the controller's state.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SMCConnection.hpp"

namespace zolvat::platform {

class SimulatedSMC : public std::enable_shared_from_this<SimulatedSMC> {
public:

    struct Key {
        std::uint32_t typeCode = 0;     // as the key information reports it
        std::uint32_t declaredSize = 0; // as the key information reports it
        std::vector<std::uint8_t> bytes;
    };

    static std::shared_ptr<SimulatedSMC> make();

    // `typeText` is four characters ("flt ", "ui8 "); the declared size is the byte count.
    void setKey(const std::string& key, const std::string& typeText, std::vector<std::uint8_t> bytes);
    void setRawKey(const std::string& key, Key value);
    void removeKey(const std::string& key);

    void setAvailable(bool available);                    // false: opening gives none
    void setKernelStatus(int status);                     // non-zero: every call fails
    void setOutputSize(std::size_t size);                 // what a call reports it wrote
    void setResultOverride(std::optional<std::uint8_t> result);  // every reply carries it

    std::size_t callCount() const;
    std::size_t openConnections() const;
    std::vector<std::uint8_t> lastInput() const;  // the last block the kernel received

    SMCConnectionOpener opener();

private:
    class Connection;
    SimulatedSMC() = default;
    int answer(std::uint32_t selector, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
               std::size_t& outputSize);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Key> keys_;
    bool available_ = true;
    int kernelStatus_ = 0;
    std::size_t outputSize_ = smcParameterBlockSize;
    std::optional<std::uint8_t> resultOverride_;
    std::size_t calls_ = 0;
    std::size_t open_ = 0;
    std::vector<std::uint8_t> lastInput_;
};

}  // namespace zolvat::platform
