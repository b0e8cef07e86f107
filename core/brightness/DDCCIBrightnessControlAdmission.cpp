/*
 * Proves by a small real write that a display obeys, then applies brightness targets under that
 * proof. Both entry points check the evidence they are given before any display traffic, then
 * read, write and read again, and route failures after the write through shared undo helpers. The
 * control channel made by the first is the ticket for the second. No state is kept here: time,
 * topology and the read and write operations all come from the caller.
 */
#include "core/brightness/DDCCIBrightnessControlAdmission.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace zolvat {

namespace {
// One name per enumerator, in the enum's order. A name left out would shift those after it and
// leave an empty string at the end.
constexpr std::array<std::string_view, 10> kControlAdmissionFailureNames{
    "readEvidenceExpired", "topologyChanged",  "readUnavailable", "initialReadingChanged", "displayRangeChanged",
    "writeRejected",       "readbackMismatch", "rollbackFailed",  "qualificationExpired",  "invalidTarget"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBrightnessControlFailure, kControlAdmissionFailureNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(DDCCIBrightnessControlFailure)

namespace DDCCIBrightnessControlAdmissionPolicy {

// Stays outside the unnamed namespace because the channel's friend declaration names exactly this
// type; a struct inside it would be a different type without access to the private constructor.
struct Access {
    static AdmittedDDCCIBrightnessControlChannel make() { return AdmittedDDCCIBrightnessControlChannel(); }
};

namespace {

using ControlAdmissionFailure = DDCCIBrightnessControlFailure;

// A value the codec refuses gives false with nothing sent, so callers handle it just like a write
// the display rejected.
bool send(std::uint16_t value, std::uint16_t maximum, const WriteOperation& write) {
    Bytes frame;
    try {
        frame = DDCCIBrightnessCodec::makeLuminanceWriteRequest(value, maximum);
    } catch (const DDCCIBrightnessCodecError&) {
        return false;
    }
    return write(frame);
}

// After an accepted write that needs undoing: the reason stands when the write-back is confirmed.
DDCCIBrightnessControlRefusal undo(ControlAdmissionFailure reason, const DDCCIBrightnessReading& previous, const ReadOperation& read,
                                   const WriteOperation& write) {
    // A failed write-back hides the first reason: the result is then rollbackFailed with restored
    // false, whatever led to the undo.
    if (writeBack(previous, read, write)) return {reason, true};
    return {ControlAdmissionFailure::rollbackFailed, false};
}

// A rejection does not prove that the display stayed put, so the value is read first. If it is
// unchanged no further write is sent; otherwise the earlier value is written back as after an
// accepted write.
DDCCIBrightnessControlRefusal resolveRejectedWrite(const DDCCIBrightnessReading& previous, const ReadOperation& read,
                                                   const WriteOperation& write) {
    if (isVerifiedAt(read, previous)) return {ControlAdmissionFailure::writeRejected, true};
    return undo(ControlAdmissionFailure::writeRejected, previous, read, write);
}

// Picks a test value one small step away, upward where there is room and downward near the top.
// With maximum 100 the step is 3: 50 goes to 53, 97 to 100 and 99 to 96. With maximum 10 the step
// rounds to 0 and is raised to 1, as a test that changes nothing would prove nothing.
std::uint16_t testTarget(std::uint16_t current, std::uint16_t maximum) {
    auto step = static_cast<std::uint16_t>(std::round(maximum * testStepFraction));
    if (step == 0) step = 1;
    const std::uint16_t reach = std::min(step, maximum);
    if (current > maximum - reach) return current < step ? 0 : static_cast<std::uint16_t>(current - step);
    return static_cast<std::uint16_t>(current + std::min<std::uint16_t>(maximum - current, step));
}

}  // namespace

bool isVerifiedAt(const ReadOperation& read, const DDCCIBrightnessReading& expected) {
    std::optional<DDCCIBrightnessReading> reading = read();
    // Compares the maximum as well as the current value, so 50 of 255 does not confirm 50 of 100.
    // A failed read counts as not confirmed.
    return reading && *reading == expected;
}

bool writeBack(const DDCCIBrightnessReading& reading, const ReadOperation& read, const WriteOperation& write) {
    return send(reading.currentValue, reading.maximumValue, write) && isVerifiedAt(read, reading);
}

// Turns a read channel into a control channel, leaving the display at its initial value on
// success. The refusals before the test write need no undo.
DDCCIBrightnessControlQualification qualify(const AdmittedDDCCIBrightnessReadChannel& channel,
                                            const DDCCIDisplayCandidate& display,
                                            const DDCCIFramebufferCandidate& framebuffer,
                                            const DDCCIInterfaceCandidate& interface, std::uint64_t topologyGeneration,
                                            Date now, const ReadOperation& read, const WriteOperation& write) {
    using Refusal = DDCCIBrightnessControlRefusal;
    if (!DDCCIChannelBinding::of(channel).holds(display, framebuffer, interface, topologyGeneration)) {
        return {Refusal{ControlAdmissionFailure::topologyChanged, true}};
    }
    const double age = now.timeIntervalSince(channel.observedAt);
    // Written as a negated range so that a NaN age is refused too, along with observations dated
    // after now. An age of exactly 5 still passes.
    if (!(age >= 0 && age <= maximumReadEvidenceAge)) return {Refusal{ControlAdmissionFailure::readEvidenceExpired, true}};

    std::optional<DDCCIBrightnessReading> initial = read();
    // Nothing has been written yet, but restored is false because the shown value is unknown.
    if (!initial) return {Refusal{ControlAdmissionFailure::readUnavailable, false}};
    const std::uint16_t maximum = initial->maximumValue;
    // The range is compared before the value, so when both differ the refusal names the range.
    if (maximum != channel.maximumValue) return {Refusal{ControlAdmissionFailure::displayRangeChanged, true}};
    if (initial->currentValue != channel.currentValue) return {Refusal{ControlAdmissionFailure::initialReadingChanged, true}};

    const std::uint16_t target = testTarget(initial->currentValue, maximum);
    if (!send(target, maximum, write)) return {resolveRejectedWrite(*initial, read, write)};

    // Acceptance of the frame is not enough; the display must report the target within the same
    // range.
    std::optional<DDCCIBrightnessReading> readBack = read();
    if (!readBack) return {undo(ControlAdmissionFailure::readUnavailable, *initial, read, write)};
    if (readBack->maximumValue != maximum) return {undo(ControlAdmissionFailure::displayRangeChanged, *initial, read, write)};
    if (readBack->currentValue != target) return {undo(ControlAdmissionFailure::readbackMismatch, *initial, read, write)};
    // Qualification also requires the way back to work, so no channel exists until the initial
    // value is confirmed again.
    if (!writeBack(*initial, read, write)) return {Refusal{ControlAdmissionFailure::rollbackFailed, false}};

    // Identity fields come from the candidates that passed the binding check above, and the
    // lifetime counts from the now passed in.
    AdmittedDDCCIBrightnessControlChannel control = Access::make();
    control.sessionDisplayID = display.sessionDisplayID;
    control.vendorID = display.vendorID;
    control.productID = display.productID;
    control.serialNumber = display.serialNumber;
    control.framebufferRegistryID = framebuffer.registryID;
    control.interfaceRegistryID = interface.registryID;
    control.busIndex = interface.busIndex;
    control.maximumValue = maximum;
    control.topologyGeneration = topologyGeneration;
    control.qualifiedAt = now;
    return {control};
}

// Moves the display from the expected reading to the target and leaves it there. The caller's
// expected reading guards against overwriting a change it has not seen. A target equal to the
// current value is still written and read back.
DDCCIBrightnessControlApplication apply(std::uint16_t target, const DDCCIBrightnessReading& expected,
                                        const AdmittedDDCCIBrightnessControlChannel& channel,
                                        const DDCCIDisplayCandidate& display,
                                        const DDCCIFramebufferCandidate& framebuffer,
                                        const DDCCIInterfaceCandidate& interface, std::uint64_t topologyGeneration,
                                        Date now, const ReadOperation& read, const WriteOperation& write) {
    using Application = DDCCIBrightnessControlApplication;
    if (target > channel.maximumValue) return Application::failed(ControlAdmissionFailure::invalidTarget, true);
    const double age = now.timeIntervalSince(channel.qualifiedAt);
    if (!(age >= 0 && age <= qualificationLifetime)) return Application::failed(ControlAdmissionFailure::qualificationExpired, true);
    if (!DDCCIChannelBinding::of(channel).holds(display, framebuffer, interface, topologyGeneration)) {
        return Application::failed(ControlAdmissionFailure::topologyChanged, true);
    }

    std::optional<DDCCIBrightnessReading> initial = read();
    if (!initial) return Application::failed(ControlAdmissionFailure::readUnavailable, false);
    if (*initial != expected) return Application::failed(ControlAdmissionFailure::initialReadingChanged, true);
    const std::uint16_t maximum = expected.maximumValue;
    // The display already matches the expected reading here, so this catches a range that differs
    // from the qualified one: a channel for 100 with both readings at 50 of 255 ends here.
    if (channel.maximumValue != maximum) return Application::failed(ControlAdmissionFailure::displayRangeChanged, true);

    if (!send(target, maximum, write)) return {resolveRejectedWrite(*initial, read, write)};
    std::optional<DDCCIBrightnessReading> readBack = read();
    if (!readBack) return {undo(ControlAdmissionFailure::readUnavailable, expected, read, write)};
    if (readBack->maximumValue != maximum) return {undo(ControlAdmissionFailure::displayRangeChanged, expected, read, write)};
    if (readBack->currentValue != target) return {undo(ControlAdmissionFailure::readbackMismatch, expected, read, write)};
    return Application::succeeded(target);
}

}  // namespace DDCCIBrightnessControlAdmissionPolicy

}  // namespace zolvat
