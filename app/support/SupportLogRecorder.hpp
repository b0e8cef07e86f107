#pragma once

#include <filesystem>

#include "base/Date.hpp"
#include "base/Observable.hpp"
#include "core/records/SupportEventLog.hpp"

namespace zolvat {

// The short local history of application events that a support package may carry: codes and
// times only, mirrored to "support-events.json". Confined to the main thread; never fails
// towards its callers.
class SupportLogRecorder {
public:
    // "Zolvat/support-events.json" under the Application Support folder, or under the temporary
    // folder when no Application Support folder is known.
    static std::filesystem::path defaultFileURL();

    SupportLogRecorder();
    // Loads what the file holds; a missing, oversized (over 65,536 bytes), malformed or
    // unsupported file gives an empty log, silently, and stays as it is until the next record.
    explicit SupportLogRecorder(std::filesystem::path fileURL);
    SupportLogRecorder(const SupportLogRecorder&) = delete;
    SupportLogRecorder& operator=(const SupportLogRecorder&) = delete;

    // Read by the support center; every record notifies.
    Observable<SupportEventLog> log;

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // Appends the event and rewrites the whole file. A failed write is dropped: the event stays
    // in memory and reaches the file with the next record that succeeds.
    void record(SupportEventCode code, Date at);

    static constexpr std::size_t maximumFileBytes = 65'536;

private:
    std::filesystem::path fileURL_;
};

}  // namespace zolvat
