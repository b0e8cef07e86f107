/*
 * Builds the real probe and identity provider over one struct of simulated inputs. Both get
 * callbacks that capture the struct, so it must outlive them and stay at its address, and a key,
 * text or time changed later is seen by probes already made.
 */
#pragma once

// A simulated Mac16,6 for the guardian's tests: two fans with uppercase mode keys in automatic
// mode and "Ftst", its kernel texts, a manual clock and a pause that only moves that clock.

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "core/fan/FanRecoverySystemIdentity.hpp"
#include "daemons/fan-guardian/SMCFanRecoveryReadProbe.hpp"
#include "platform/sim/SimulatedSMC.hpp"

namespace zolvat::testing_daemons {

// Least significant byte first: 1200 has the bits 0x44960000 and becomes 00, 00, 96, 44.
inline std::vector<std::uint8_t> floatBytes(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

struct SimulatedFanMac {
    SimulatedFanMac() {
        smc->setKey("FNum", "ui8 ", {2});
        for (const char* fan : {"0", "1"}) {
            smc->setKey(std::string("F") + fan + "Md", "ui8 ", {0});
            smc->setKey(std::string("F") + fan + "Tg", "flt ", floatBytes(1200));
        }
        smc->setKey("Ftst", "ui8 ", {0});
    }

    SMCFanRecoveryReadProbe probe() {
        return SMCFanRecoveryReadProbe({smc->opener(),
                                        [this](std::string_view name) -> std::optional<std::string> {
                                            // Erasing a text from the map makes it unreadable: the
                                            // lookup then gives no value.
                                            auto found = kernel.find(std::string(name));
                                            if (found == kernel.end()) return std::nullopt;
                                            return found->second;
                                        },
                                        &clock, [this](double seconds) {
                                            // The wait takes no real time, and its length is kept
                                            // so that a test can check it.
                                            pauses.push_back(seconds);
                                            clock.advance(seconds);
                                        }});
    }

    FanRecoverySystemIdentityProvider identity() {
        // The boot time is fixed, so identities captured at different clock times agree on it.
        return {"7",
                [this](const std::string& name) -> std::optional<std::string> {
                    auto found = kernel.find(name);
                    if (found == kernel.end()) return std::nullopt;
                    return found->second;
                },
                [] { return std::optional(FanRecoverySystemIdentityProvider::BootTime{780000000, 0}); }};
    }

    // Set before the constructor body runs, which already stores keys in it.
    std::shared_ptr<platform::SimulatedSMC> smc = platform::SimulatedSMC::make();
    std::map<std::string, std::string> kernel{{"hw.model", "Mac16,6"}, {"kern.osversion", "25A354"}};
    ManualClock clock;
    std::vector<double> pauses;
};

}  // namespace zolvat::testing_daemons
