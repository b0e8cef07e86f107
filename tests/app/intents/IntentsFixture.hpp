#pragma once

// The controller as an intent or an entity query first finds it: created, not started.

#include <string>
#include <vector>

#include "tests/app/ControllerFixture.hpp"

namespace zolvat::testing {

class IntentsFixture : public ControllerFixture {
protected:
    // A runtime holding finished missions "Mission 0" (oldest) to "Mission count-1", each an
    // hour long; every third one aborted.
    static MissionRuntime runtimeWithReceipts(int count) {
        std::vector<MissionReceipt> receipts;
        for (int i = 0; i < count; ++i) {
            Date start(700000000 + i * 7200.0);
            receipts.push_back(MissionReceipt{UUID::random(), UUID::random(), "Mission " + std::to_string(i),
                                              i % 3 == 0 ? MissionOutcome::aborted : MissionOutcome::completed, start,
                                              start + 3600, std::nullopt});
        }
        return MissionRuntime(SafetyPolicy{}, std::move(receipts));
    }
};

}  // namespace zolvat::testing
