#include "core/sentinel/SentinelCondition.hpp"

#include <algorithm>
#include <cmath>

namespace zolvat {

SentinelFileCondition SentinelFileCondition::make(URL fileURL, double quietPeriod,
                                                  std::optional<std::int64_t> expectedByteCount,
                                                  std::optional<std::string> expectedSHA256) {
    double period = std::isnan(quietPeriod) ? 1.0 : std::max(quietPeriod, 1.0);
    return SentinelFileCondition{std::move(fileURL), period, expectedByteCount, std::move(expectedSHA256)};
}

}  // namespace zolvat
