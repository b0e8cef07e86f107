/*
 * Plays the SMC's side of its struct call: a block of bytes comes in with a key and a command, and
 * a block goes out with the key's size and type or its data. The opener hands out connections,
 * which pass their calls to answer, where the key table and the simulated faults are applied under
 * one mutex. Connections share ownership of the controller, while the opener holds it only weakly.
 * A failed call shows in the returned status, but an unknown key shows in the reply's result byte
 * with status 0.
 */
#include "platform/sim/SimulatedSMC.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zolvat::platform {
namespace {


// Packs the text with its first byte highest, so "abcd" becomes 0x61626364. Any other length
// throws, the empty text included.
std::uint32_t fourCharacterCode(const std::string& text) {
    if (text.size() != 4) throw std::invalid_argument("SMC codes are four bytes: " + text);
    std::uint32_t code = 0;
    // Read as unsigned char, since a negative char would be sign-extended and overwrite the higher
    // bytes.
    for (unsigned char byte : text) code = (code << 8) | byte;
    return code;
}

// Copies in the machine's own byte order and needs no alignment. The caller has to make sure that
// four bytes are there from the offset on.
std::uint32_t load32(const std::uint8_t* block, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

void store32(std::uint8_t* block, std::size_t offset, std::uint32_t value) {
    std::memcpy(block + offset, &value, sizeof value);
}

}  // namespace

// One open connection in the count: the opener adds it before construction and the destructor
// takes it off. Its shared pointer keeps the controller alive for as long as the connection
// exists.
class SimulatedSMC::Connection : public SMCConnection {
public:
    explicit Connection(std::shared_ptr<SimulatedSMC> smc) : smc_(std::move(smc)) {}
    ~Connection() override {
        std::lock_guard lock(smc_->mutex_);
        --smc_->open_;
    }
    int callStructMethod(std::uint32_t selector, const std::uint8_t* input, std::size_t inputSize,
                         std::uint8_t* output, std::size_t& outputSize) override {
        return smc_->answer(selector, input, inputSize, output, outputSize);
    }

private:
    std::shared_ptr<SimulatedSMC> smc_;
};

// Shared ownership from the start is needed because opener calls weak_from_this.
std::shared_ptr<SimulatedSMC> SimulatedSMC::make() { return std::shared_ptr<SimulatedSMC>(new SimulatedSMC()); }

void SimulatedSMC::setKey(const std::string& key, const std::string& typeText, std::vector<std::uint8_t> bytes) {
    // Braced values are evaluated from left to right, so the size is read before the bytes are
    // moved away.
    Key value{fourCharacterCode(typeText), static_cast<std::uint32_t>(bytes.size()), std::move(bytes)};
    setRawKey(key, std::move(value));
}

// Stores the value unchecked, so the declared size may differ from the number of bytes, which
// setKey does not allow. An existing key is replaced.
void SimulatedSMC::setRawKey(const std::string& key, Key value) {
    std::lock_guard lock(mutex_);
    keys_[fourCharacterCode(key)] = std::move(value);
}

void SimulatedSMC::removeKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.erase(fourCharacterCode(key));
}

// Affects only new openings. Connections that are already open still get answers.
void SimulatedSMC::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void SimulatedSMC::setKernelStatus(int status) {
    std::lock_guard lock(mutex_);
    kernelStatus_ = status;
}

void SimulatedSMC::setOutputSize(std::size_t size) {
    std::lock_guard lock(mutex_);
    outputSize_ = size;
}

void SimulatedSMC::setResultOverride(std::optional<std::uint8_t> result) {
    std::lock_guard lock(mutex_);
    resultOverride_ = result;
}

std::size_t SimulatedSMC::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t SimulatedSMC::openConnections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::vector<std::uint8_t> SimulatedSMC::lastInput() const {
    std::lock_guard lock(mutex_);
    return lastInput_;
}

// The returned function gives null once the controller is gone or while it is unavailable. Being
// weak, it can be kept around without extending the controller's life.
SMCConnectionOpener SimulatedSMC::opener() {
    std::weak_ptr<SimulatedSMC> weak = weak_from_this();
    return [weak]() -> std::unique_ptr<SMCConnection> {
        auto smc = weak.lock();
        if (!smc) return nullptr;
        std::lock_guard lock(smc->mutex_);
        if (!smc->available_) return nullptr;
        ++smc->open_;
        return std::make_unique<Connection>(smc);
    };
}

// Handles one call from start to end under the lock. Calls are counted and their input kept before
// any check, so rejected ones show up in callCount and lastInput too. On a non-zero return neither
// the output nor its size has been touched.
int SimulatedSMC::answer(std::uint32_t selector, const std::uint8_t* input, std::size_t inputSize,
                         std::uint8_t* output, std::size_t& outputSize) {
    std::lock_guard lock(mutex_);
    ++calls_;
    lastInput_.assign(input, input + inputSize);
    constexpr int kBadArgument = 0x2c2;  // the kernel's "invalid argument" status
    // Comes before the argument checks, so a simulated kernel error wins over a malformed call.
    if (kernelStatus_ != 0) return kernelStatus_;
    if (selector != smc::structSelector || inputSize != smcParameterBlockSize || outputSize < smcParameterBlockSize) return kBadArgument;

    // Zeroed first, so fields that no branch below fills read as 0.
    std::uint8_t reply[smcParameterBlockSize] = {};
    store32(reply, smc::keyOffset, load32(input, smc::keyOffset));
    const auto found = keys_.find(load32(input, smc::keyOffset));
    std::uint8_t result = 0;
    if (found == keys_.end()) {
        result = smc::keyNotFoundResult;
    } else if (input[smc::commandOffset] == smc::readKeyInfoCommand) {
        store32(reply, smc::dataSizeOffset, found->second.declaredSize);
        store32(reply, smc::dataTypeOffset, found->second.typeCode);
    } else if (input[smc::commandOffset] == smc::readBytesCommand) {
        const auto& bytes = found->second.bytes;
        // Copies the smallest of the stored length, the requested size and 32. With 2 bytes stored
        // and 4 requested, 2 are copied and the next 2 stay 0, while the size field still echoes
        // 4.
        const std::size_t count = std::min<std::size_t>({bytes.size(), load32(input, smc::dataSizeOffset), 32});
        std::copy_n(bytes.begin(), count, reply + smc::dataOffset);
        store32(reply, smc::dataSizeOffset, load32(input, smc::dataSizeOffset));
    } else {
        result = 1;  // a command this controller does not take
    }
    // The override replaces only this byte. With an override of 0, an unknown key looks like a
    // success whose size and data are 0.
    reply[smc::resultOffset] = resultOverride_.value_or(result);
    // A size set below the block size cuts the reply short, and the caller learns the shorter
    // length from outputSize.
    outputSize = std::min(outputSize_, outputSize);
    std::memcpy(output, reply, outputSize);
    return 0;
}

}  // namespace zolvat::platform
