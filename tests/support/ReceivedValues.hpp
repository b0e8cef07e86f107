#pragma once

#include <mutex>
#include <vector>

namespace zolvat::testing {

// Values handed over by other threads (a service's watching thread, a queue), in arrival order.
template <class Value>
class ReceivedValues {
public:
    void add(const Value& value) {
        std::lock_guard guard(lock_);
        values_.push_back(value);
    }
    std::vector<Value> values() const {
        std::lock_guard guard(lock_);
        return values_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Value> values_;
};

}  // namespace zolvat::testing
