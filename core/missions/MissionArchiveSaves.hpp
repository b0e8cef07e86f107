#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/missions/MissionArchiveStore.hpp"
#include "core/missions/MissionRuntime.hpp"

namespace zolvat {

// How each save of the mission archive reaches the file. During a mission the runtime is saved at
// every safety evaluation, and each one changes only the ends of its histories (a piece of
// evidence, now and then a receipt) while the archive holds hundreds of receipts and thousands of
// pieces of evidence: such a save appends those ends to the journal, and the archive is written
// whole at a run's first save, for any other change (a cleared history), once the journal passes
// its bounds, and when asked (at the end of a run). A save of what the file already holds writes
// nothing. Whatever fails on the way leaves the next save writing whole.
//
// Not thread-safe: one archive writer's thread uses it, one save at a time.
class MissionArchiveSaves {
public:
    struct Bounds {
        std::size_t foldAtJournalBytes = 1u << 20;
        double foldAfterSeconds = 3600;
    };
    enum class Kind { changesMayBeJournaled, whole };

    explicit MissionArchiveSaves(const MissionArchiveStore& store);
    MissionArchiveSaves(const MissionArchiveStore& store, Bounds bounds) : store_(store), bounds_(bounds) {}

    // Brings the file to `runtime`; `now` on the continuous clock. Returns whether bytes reached
    // the file; throws when the archive could not be written. `whole` writes the archive itself
    // unless it alone holds `runtime` already.
    bool save(const MissionRuntime& runtime, Kind kind, double now);
    std::size_t journalBytes() const { return journalBytes_; }

private:
    bool appendToJournal(const MissionRuntime& runtime, double now);

    const MissionArchiveStore& store_;
    Bounds bounds_;
    // What the archive and its journal hold, and the journal's first line; none when unknown.
    std::optional<MissionRuntime> saved_;
    std::string journalHeader_;
    std::size_t journalBytes_ = 0;
    double wholeWrittenAt_ = 0;
};

}  // namespace zolvat
