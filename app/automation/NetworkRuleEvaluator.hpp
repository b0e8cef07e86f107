#pragma once

#include <set>
#include <string>

#include "base/Observable.hpp"

namespace zolvat {

// The place of device discovery for network rules. Nothing discovers devices yet, so the set
// stays empty and every network rule counts as not holding; the rule engine stops it with itself.
class NetworkRuleEvaluator {
public:
    Observable<std::set<std::string>> discoveredDevices;

    void stop() { discoveredDevices = std::set<std::string>{}; }
};

}  // namespace zolvat
