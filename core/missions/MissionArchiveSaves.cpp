#include "core/missions/MissionArchiveSaves.hpp"

#include <exception>

namespace zolvat {

MissionArchiveSaves::MissionArchiveSaves(const MissionArchiveStore& store) : MissionArchiveSaves(store, Bounds{}) {}

bool MissionArchiveSaves::save(const MissionRuntime& runtime, Kind kind, double now) {
    if (saved_ && *saved_ == runtime && (kind == Kind::changesMayBeJournaled || journalBytes_ == 0)) return false;
    if (kind == Kind::changesMayBeJournaled && appendToJournal(runtime, now)) return true;
    std::string bytes = MissionArchiveStore::encode(runtime);
    // Until both halves are written, what the file holds is unknown.
    saved_.reset();
    journalHeader_ = store_.write(bytes);
    saved_ = runtime;
    journalBytes_ = 0;
    wholeWrittenAt_ = now;
    return true;
}

bool MissionArchiveSaves::appendToJournal(const MissionRuntime& runtime, double now) {
    if (!saved_ || journalBytes_ >= bounds_.foldAtJournalBytes || now - wholeWrittenAt_ >= bounds_.foldAfterSeconds) return false;
    auto changes = runtime.changesSince(*saved_);
    if (!changes) return false;
    try {
        journalBytes_ += store_.appendToJournal(changes->first, changes->second, journalHeader_);
    } catch (const std::exception&) {
        // The journal may end in part of a record, or follow another writer's archive now: the
        // archive is written whole instead.
        saved_.reset();
        return false;
    }
    saved_ = runtime;
    return true;
}

}  // namespace zolvat
