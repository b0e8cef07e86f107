/*
 * Exercises the store that keeps the mission runtime in a JSON file, on real files in a temporary
 * directory. Sample runtimes are saved, the bytes on disk are altered or their permissions
 * changed, and the next load, save or quarantine must give the expected runtime or error. Loads
 * are also held against a plain decoder of the entire document, so that both accept and refuse
 * alike. One long test follows a journal of changes beside the archive, where the order of saves
 * and the clock value passed with them decide whether a save appends or rewrites.
 */
#include "core/missions/MissionArchiveStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <regex>

#include <functional>
#include <typeinfo>

#include "base/Files.hpp"
#include "core/missions/MissionArchive.hpp"
#include "core/missions/MissionArchiveSaves.hpp"
#include "core/records/JSONEncoderPresets.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using ArchiveCase = MissionArchiveStoreError::Case;
// 8 MiB, that is 8 * 1024 * 1024. The bound is inclusive: a file of exactly this size loads, and
// one byte more is refused.
constexpr std::uint64_t kArchiveMaximum = 8'388'608;

// Members are initialised in the order they are declared, and each path is built from the one
// before, so the order must stay. The folder is not created here; the first test depends on its
// absence. GoogleTest builds a new fixture for each test, so no archive carries over.
class MissionArchiveStoreTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-mission-archive"};
    fs::path folder = root / "Zolvat";
    fs::path file = folder / "mission-runtime.json";
    MissionArchiveStore store{file};

    // The result is dereferenced without a check, so ask only about paths that exist.
    static mode_t modeOf(const fs::path& path) { return Files::linkStatus(path)->permissionBits; }
    static std::string contents(const fs::path& path) {
        // The limit is twice the store's own, so this helper can also read a file that the store
        // would refuse for its size.
        return stringFromBytes(Files::readFile(path, 2 * kArchiveMaximum));
    }
    // Puts arbitrary text where the archive belongs while keeping the directory and file modes the
    // store insists on. Without them a load would fail over permissions and the text would not be
    // looked at.
    void writeRaw(const std::string& text) {
        Files::createOwnerOnlyDirectories(folder);
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode is set. A new file gets its mode from the umask, often 0644, which the
        // store refuses.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    // Grows the file with spaces, which JSON ignores after the document, so only the size changes.
    // The size must not be below the current one, because the unsigned subtraction would wrap to a
    // huge count.
    void padTo(std::uint64_t size) {
        std::ofstream(file, std::ios::app) << std::string(size - fs::file_size(file), ' ');
    }

    // A runtime with one finished and one running mission, started at fractional times.
    static MissionRuntime busyRuntime() {
        MissionRuntime runtime;
        runtime.startMission("Render", MissionOrigin::manual, Date(800000000.25), Seconds(600), MissionLeaseMode::fixed);
        runtime.completeMission(Date(800000100.5));
        // The slash in the name shows how the archive escapes it, and the fraction in the length
        // reaches the lease's times.
        runtime.startMission("Backup/nightly", MissionOrigin::automation, Date(800000200.0), Seconds(3600.7),
                             MissionLeaseMode::rollingUntilStopped);
        return runtime;
    }
    // A running mission over histories at their bounds.
    static MissionRuntime fullRuntime() {
        // The entries of a few real missions, repeated with their own identifiers and times up to the
        // bounds (evaluating two thousand times over would copy the growing history each time).
        MissionRuntime sample;
        const SafetySnapshot snapshot = SafetySnapshot::make(80.0, true, ThermalPressure::nominal, false);
        Date now(800000000.5);
        sample.startMission("Backup/0 \"nightly\"", MissionOrigin::automation, now, Seconds(600), MissionLeaseMode::fixed);
        // The assignment inside the argument moves the clock on with each call: from .5 the
        // evaluations fall at 10.75, 21.0 and 31.25 seconds past 800000000. The names around it
        // bring quotes, a slash and a non-ASCII letter into the encoded text.
        for (int j = 0; j < 3; ++j) sample.evaluateSafety(snapshot, now = now + 10.25);
        sample.completeMission(now = now + 10);
        sample.startMission("Render é", MissionOrigin::mcp, now, Seconds(600), MissionLeaseMode::fixed);
        sample.abortMission(now = now + 10, "expiredLease");
        std::vector<MissionReceipt> receipts;
        std::vector<MissionEvidence> evidence;
        // Both histories are filled in one pass, receipts only while their lower bound allows.
        // Were the receipts' bound the larger one, the loop would end too early, and the size
        // assertion in the test below would show it.
        for (std::size_t i = 0; i < MissionRuntime::maximumEvidence; ++i) {
            now = now + 7.5;
            if (i < MissionRuntime::maximumReceipts) {
                // The remainder cycles through the sample's receipts. Each is a copy, so the new
                // identifier, name and times leave the sample as it was.
                MissionReceipt receipt = sample.receipts()[i % sample.receipts().size()];
                receipt.id = UUID::random();
                receipt.missionName += " " + std::to_string(i);
                receipt.startedAt = now - 30;
                receipt.endedAt = now;
                receipts.push_back(receipt);
            }
            MissionEvidence entry = sample.evidence()[i % sample.evidence().size()];
            entry.id = UUID::random();
            entry.recordedAt = now;
            evidence.push_back(entry);
        }
        // This policy differs from the default of {15, true} in both values, so a policy lost on
        // the way through the file would be noticed.
        MissionRuntime runtime(SafetyPolicy{20, false}, receipts, evidence);
        runtime.startMission("Render", MissionOrigin::mcp, now, Seconds(600), MissionLeaseMode::rollingUntilStopped);
        return runtime;
    }
};

// What a load gives: the runtime as the archive's encoder writes it, or the error's type and text.
std::string outcomeOf(const std::function<MissionRuntime()>& load) {
    try {
        return "loaded " + MissionArchiveStore::encode(load());
    } catch (const std::exception& error) {
        return std::string(typeid(error).name()) + ": " + error.what();
    }
}

// The archive as a whole-tree decoder reads it: the envelope's Coding with ISO-8601 times.
MissionRuntime loadThroughTheTree(const std::string& text) {
    auto archive = decodeJSON<MissionArchive>(text, CodingOptions{DateCodingStrategy::iso8601});
    // The version is looked at only after the whole document has decoded, so a malformed member is
    // reported ahead of an unsupported version. The store is held to the same precedence.
    if (archive.schemaVersion != 1 && archive.schemaVersion != 2) {
        throw MissionArchiveStoreError::unsupportedSchema(archive.schemaVersion);
    }
    return archive.runtime;
}

// Passes only if a store error of the given kind is thrown. The version is compared as well, and
// errors that are not about a version must report 0. An exception of another type is not caught
// here and fails the calling test.
template <class Operation>
void expectArchiveStoreError(Operation operation, ArchiveCase expected, std::int64_t version = 0) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const MissionArchiveStoreError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
        EXPECT_EQ(error.foundVersion(), version) << error.what();
    }
}

TEST_F(MissionArchiveStoreTests, MissingArchiveGivesANewRuntimeAndSaveCreatesOwnerOnlyFiles) {
    MissionRuntime fresh = store.load();
    EXPECT_EQ(fresh, MissionRuntime());
    EXPECT_FALSE(fresh.currentMission());
    EXPECT_EQ(fresh.policy(), (SafetyPolicy{15, true}));
    // Loading must not create anything on disk; the folder comes with the first save.
    EXPECT_FALSE(fs::exists(folder));

    store.save(fresh);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(store.load(), fresh);
}

TEST_F(MissionArchiveStoreTests, WritesVersionTwoWithWholeSecondTimesInSortedOrder) {
    MissionRuntime runtime = busyRuntime();
    store.save(runtime);
    std::string text = contents(file);

    EXPECT_NE(text.find("\"schemaVersion\" : 2"), std::string::npos);
    // Keys are sorted, so runtime precedes schemaVersion, and a reader going from front to back
    // meets the histories before it knows the version.
    EXPECT_LT(text.find("\"runtime\""), text.find("\"schemaVersion\""));
    EXPECT_NE(text.find("Backup\\/nightly"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"")));
    // Looks for a fraction after the seconds, such as :07.5, which must not be written.
    EXPECT_FALSE(std::regex_search(text, std::regex(":\\d\\d\\.\\d")));

    // Fractions of a second are lost on the way through the file, nothing else.
    MissionRuntime loaded = store.load();
    ASSERT_TRUE(loaded.currentMission());
    const auto& lease = *loaded.currentMission()->lease;
    // Times are cut down, not rounded: an expiry ending in .7 reads back as .0 of the same second.
    EXPECT_EQ(lease.expiresAt, Date(std::floor(runtime.currentMission()->lease->expiresAt.timeIntervalSinceReferenceDate)));
    EXPECT_EQ(loaded.receipts().size(), 1u);
    // A loaded runtime has whole seconds already, so a second trip through the file must change
    // nothing.
    store.save(loaded);
    EXPECT_EQ(store.load(), loaded);
}

TEST_F(MissionArchiveStoreTests, AFullArchiveHasTheBytesOfItsCodingAndReadsBackAlike) {
    const MissionRuntime runtime = fullRuntime();
    ASSERT_EQ(runtime.receipts().size(), MissionRuntime::maximumReceipts);
    ASSERT_EQ(runtime.evidence().size(), MissionRuntime::maximumEvidence);

    const std::string bytes = MissionArchiveStore::encode(runtime);
    // Compared byte for byte with the general encoder, so the store's own encoding may not drift
    // in spacing, key order or escaping, even with both histories full.
    EXPECT_EQ(bytes, makeArchiveJSONEncoder().encode(MissionArchive{MissionArchive::currentSchemaVersion, runtime}));
    store.save(runtime);
    EXPECT_EQ(contents(file), bytes);
    // The reference is the decoded text rather than the runtime in memory, whose fractional times
    // do not survive encoding.
    EXPECT_EQ(store.load(), loadThroughTheTree(bytes));
}

TEST_F(MissionArchiveStoreTests, RefusesWhatItsCodingRefusesWithTheSameError) {
    MissionRuntime runtime = busyRuntime();
    runtime.completeMission(Date(800000300.0));
    store.save(runtime);
    const JSONValue saved = parseJSON(contents(file));
    // The saved archive changed at some of its places, each a member path and its new value.
    using Change = std::pair<std::vector<std::string>, JSONValue>;
    // Applies the changes to a fresh copy of the saved document. A step that starts with a digit
    // is an array index, other steps are member names: {"runtime", "receipts", "0"} leads to the
    // first receipt. The suffix is added after writing, which allows text that is no longer valid
    // JSON.
    auto changed = [&](const std::vector<Change>& changes, const std::string& suffix = "") {
        JSONValue document = saved;
        for (const auto& [path, value] : changes) {
            JSONValue* place = &document;
            for (const std::string& step : path) {
                // The cast matters because isdigit is undefined for negative char values.
                place = std::isdigit(static_cast<unsigned char>(step[0])) ? &place->asArray()[std::stoul(step)]
                                                                           : place->asObject().find(step);
                if (place == nullptr) break;
            }
            if (place != nullptr) {
                *place = value;
            } else {
                // A member that is not there yet is added to its object.
                JSONValue* object = &document;
                // Walks again to the parent of the missing member. Only the last step may be
                // absent, and the steps before it must be object members, since this loop neither
                // checks for null nor handles indices.
                for (std::size_t i = 0; i + 1 < path.size(); ++i) object = object->asObject().find(path[i]);
                object->asObject().set(path.back(), value);
            }
        }
        return writeJSON(document, makeArchiveJSONEncoder().writeOptions) + suffix;
    };
    const JSONValue badReceipt = JSONObject{{"missionName", 5}};
    const JSONValue badEvidence = JSONObject{{"kind", "nope"}};
    // One receipt more than the maximum, made by repeating the first saved one; the two arguments
    // are a count and a value.
    JSONValue::Array tooManyReceipts(MissionRuntime::maximumReceipts + 1,
                                     saved.find("runtime")->find("receipts")->asArray().front());
    // Many entries hold two faults, to pin which one is reported: a bad receipt with a stray
    // bracket at the end, or bad evidence beside a null policy. No expected errors are listed,
    // because the whole-tree decoder supplies them. The first entry is unchanged and shows that
    // the comparison covers success too.
    const std::string cases[] = {
        changed({}),
        changed({}, " trailing"),
        changed({{{"runtime", "receipts", "0"}, badReceipt}}, "]"),
        changed({{{"runtime"}, nullptr}}),
        changed({{{"runtime", "receipts"}, nullptr}}),
        changed({{{"runtime", "receipts", "0"}, badReceipt}}),
        changed({{{"runtime", "receipts", "0"}, badReceipt}, {{"runtime", "evidence"}, "none"}}),
        changed({{{"runtime", "evidence", "1"}, badEvidence}, {{"runtime", "receipts", "0"}, badReceipt}}),
        changed({{{"runtime", "evidence", "1"}, badEvidence}, {{"runtime", "policy"}, nullptr}}),
        changed({{{"runtime", "currentMission"}, 3}, {{"runtime", "receipts", "0"}, badReceipt}}),
        changed({{{"schemaVersion"}, "2"}, {{"runtime", "receipts", "0"}, badReceipt}}),
        changed({{{"schemaVersion"}, 3}}),
        changed({{{"runtime", "sentinelReceipts"}, nullptr}, {{"runtime", "systemActionReceipts"}, 4}}),
        changed({{{"runtime", "sentinelReceipts"}, JSONValue::Array{badReceipt}}}),
        changed({{{"runtime", "receipts"}, tooManyReceipts}}),
    };
    for (const std::string& text : cases) {
        writeRaw(text);
        EXPECT_EQ(outcomeOf([&] { return store.load(); }), outcomeOf([&] { return loadThroughTheTree(text); }))
            << text.substr(0, 400);
    }
    // A repeated history's last value is the archive's.
    std::string repeated = changed({});
    // The bad history goes in front of the real one under the same key. The quotes in the search
    // keep it from matching longer names such as sentinelReceipts. If the first value counted, its
    // numeric missionName would make the load fail.
    repeated.insert(repeated.find("\"receipts\""), "\"receipts\" : [{\"missionName\" : 5}],\n    ");
    writeRaw(repeated);
    EXPECT_EQ(store.load(), loadThroughTheTree(repeated));
}

// During a mission each save changes only the ends of the histories: those ends are what reaches
// the disk, and a load replays them onto the archive. What a kill or another writer can leave
// never changes a receipt, and the archive is written whole again at its bounds and at the end.
TEST_F(MissionArchiveStoreTests, SavesDuringAMissionAppendWhatChangedAndALoadReplaysIt) {
    using Kind = MissionArchiveSaves::Kind;
    MissionRuntime runtime = fullRuntime();
    MissionArchiveSaves saves(store);
    const SafetySnapshot snapshot = SafetySnapshot::make(80.0, true, ThermalPressure::nominal, false);
    Date now = *runtime.activeMission()->startedAt;
    // A clock in seconds, separate from the mission's dates. Its start is arbitrary, as only
    // differences matter: whole writes are timed against it.
    double continuous = 1000;
    ASSERT_TRUE(saves.save(runtime, Kind::changesMayBeJournaled, continuous));  // the run's first: whole
    const std::string archive = contents(file);
    // Nothing has changed since the save above, so this one reports false and has nothing to
    // write.
    EXPECT_FALSE(saves.save(runtime, Kind::changesMayBeJournaled, continuous));

    // Three evaluations at the bounds (each lets the oldest evidence go), then the receipt.
    std::vector<std::string> savedEach;
    // The first three rounds evaluate and the fourth completes the mission. savedEach[i] keeps the
    // full encoding after round i, so that a load from a shortened journal can be matched to an
    // exact earlier state.
    for (int i = 0; i < 4; ++i) {
        if (i < 3) {
            runtime.evaluateSafety(snapshot, now = now + 20);
        } else {
            runtime.completeMission(now = now + 20);
        }
        ASSERT_TRUE(saves.save(runtime, Kind::changesMayBeJournaled, continuous += 20));
        savedEach.push_back(MissionArchiveStore::encode(runtime));
    }
    // The archive is still the first whole write, so the four changes, the receipt among them,
    // live in the journal alone. Its size must stay below a fiftieth of the archive, or appending
    // would save little.
    EXPECT_EQ(contents(file), archive);
    EXPECT_LT(fs::file_size(store.journalURL()), archive.size() / 50);
    EXPECT_EQ(MissionArchiveStore::encode(store.load()), savedEach.back());
    EXPECT_EQ(modeOf(store.journalURL()), 0600u);

    const std::string journal = contents(store.journalURL());
    // The action damages or replaces files that were just restored, and the string is the encoding
    // a load must then give.
    struct Case {
        const char* name;
        std::function<void()> leave;
        std::string loaded;
    };
    // A journal that cannot be used in full never makes the load fail. Losing the last 9 bytes
    // drops only the final record, leaving savedEach[2]; damage in the first record after the
    // opening line discards that record and those behind it, leaving the archive alone. A journal
    // older than its archive must not be replayed over it. One with mode 0644 is ignored, whereas
    // an archive with that mode is refused.
    const std::vector<Case> cases{
        {"the last record cut short", [&] { Files::writeAtomically(store.journalURL(), journal.substr(0, journal.size() - 9)); },
         savedEach[2]},
        {"a record's length damaged",
         [&] {
             std::string damaged = journal;
             damaged[damaged.find('\n') + 1] = 'x';
             Files::writeAtomically(store.journalURL(), damaged);
         },
         MissionArchiveStore::encode(MissionArchiveStore::decode(archive).runtime)},
        {"the archive written whole before its journal began anew",
         [&] { Files::writeAtomically(file, savedEach.back()); }, savedEach.back()},
        {"a journal readable by others", [&] { ASSERT_EQ(::chmod(store.journalURL().c_str(), 0644), 0); },
         MissionArchiveStore::encode(MissionArchiveStore::decode(archive).runtime)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are put back each time, so the cases do not build on one another.
        Files::writeAtomically(file, archive);
        Files::writeAtomically(store.journalURL(), journal);
        c.leave();
        EXPECT_EQ(MissionArchiveStore::encode(store.load()), c.loaded);
    }

    // Another writer's archive since: the next save writes whole rather than append to its journal.
    Files::writeAtomically(file, archive);
    Files::writeAtomically(store.journalURL(), journal);
    // Saves through the store directly, behind the back of the saves object, which still remembers
    // its own last write.
    store.save(busyRuntime());
    runtime.startMission("Next", MissionOrigin::manual, now = now + 20, Seconds(600), MissionLeaseMode::fixed);
    // The clock stands at 1100, only 100 seconds after the first whole write, so age is not what
    // forces this rewrite. Appending would tie the changes to an archive they were not made from.
    ASSERT_TRUE(saves.save(runtime, Kind::changesMayBeJournaled, continuous += 20));
    EXPECT_EQ(contents(file), MissionArchiveStore::encode(runtime));

    // An hour after the last whole write the archive is written whole again, and when asked.
    runtime.evaluateSafety(snapshot, now = now + 20);
    ASSERT_TRUE(saves.save(runtime, Kind::changesMayBeJournaled, continuous += 20));
    // Inequality is the proof that this save went to the journal.
    EXPECT_NE(contents(file), MissionArchiveStore::encode(runtime));
    runtime.evaluateSafety(snapshot, now = now + 20);
    // The clock goes from 1120 to 4720, which is 3620 seconds after the whole write at 1100, so
    // the hour has passed.
    ASSERT_TRUE(saves.save(runtime, Kind::changesMayBeJournaled, continuous += 3600));
    EXPECT_EQ(contents(file), MissionArchiveStore::encode(runtime));
    runtime.evaluateSafety(snapshot, now = now + 20);
    ASSERT_TRUE(saves.save(runtime, Kind::changesMayBeJournaled, continuous += 20));
    // The runtime is unchanged since the previous save, yet this returns true because that change
    // was only in the journal. Asking once more returns false, as the archive is now complete.
    ASSERT_TRUE(saves.save(runtime, Kind::whole, continuous));
    EXPECT_FALSE(saves.save(runtime, Kind::whole, continuous));
    EXPECT_EQ(contents(file), MissionArchiveStore::encode(runtime));
    EXPECT_EQ(MissionArchiveStore::encode(store.load()), MissionArchiveStore::encode(runtime));
}

TEST_F(MissionArchiveStoreTests, ReadsVersionsOneAndTwoAlikeAndRefusesOthers) {
    store.save(busyRuntime());
    const std::string saved = contents(file);
    // Taken from a load and not from busyRuntime(), since saving drops the fractions of a second.
    const MissionRuntime expected = store.load();
    auto withVersion = [&](const std::string& replacement) {
        std::string text = saved;
        // The searched text is 19 characters long, and the count must follow if its spacing
        // changes. Should the text not be found, replace throws out_of_range.
        text.replace(text.find("\"schemaVersion\" : 2"), 19, replacement);
        return text;
    };

    // The second entry also adds an unknown member with nested content, which must be skipped
    // without changing the result.
    for (const char* accepted : {"\"schemaVersion\" : 1", "\"schemaVersion\" : 2, \"extra\" : {\"a\" : [1]}"}) {
        writeRaw(withVersion(accepted));
        EXPECT_EQ(store.load(), expected) << accepted;
    }
    for (int version : {0, 3}) {
        writeRaw(withVersion("\"schemaVersion\" : " + std::to_string(version)));
        expectArchiveStoreError([&] { store.load(); }, ArchiveCase::unsupportedSchema, version);
    }
    // A version of the wrong type or a missing one is a DecodingError, while a readable but
    // unsupported number is the store's own error that carries the number.
    for (const char* refused : {"\"schemaVersion\" : \"2\"", "\"other\" : 2"}) {
        writeRaw(withVersion(refused));
        EXPECT_THROW(store.load(), DecodingError) << refused;
    }
}

TEST_F(MissionArchiveStoreTests, TimesMustBeInternetDateTimeText) {
    store.save(busyRuntime());
    const std::string saved = contents(file);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(saved, match, std::regex("\"(\\d{4}-\\d\\d-\\d\\d)T\\d\\d:\\d\\d:\\d\\dZ\"")));
    // Tries a bare number and a date without a time of day. The match holds iterators into saved,
    // so that string has to stay unmodified, and each round edits a copy.
    for (const std::string& replacement : {std::string("800000000"), "\"" + match[1].str() + "\""}) {
        std::string text = saved;
        text.replace(match.position(0), match.length(0), replacement);
        writeRaw(text);
        EXPECT_THROW(store.load(), DecodingError) << replacement;
    }
}

TEST_F(MissionArchiveStoreTests, SizeBoundsOfLoadSaveAndQuarantine) {
    writeRaw("");
    // An empty file falls under the same error case as an oversized one, though a save may still
    // replace it, as the next line shows.
    expectArchiveStoreError([&] { store.load(); }, ArchiveCase::archiveTooLarge);
    store.save(MissionRuntime());
    EXPECT_EQ(store.load(), MissionRuntime());

    padTo(kArchiveMaximum);
    EXPECT_EQ(store.load(), MissionRuntime());
    padTo(kArchiveMaximum + 1);
    expectArchiveStoreError([&] { store.load(); }, ArchiveCase::archiveTooLarge);
    // The oversized file is a different error for save and quarantine than for load, and neither
    // may alter it: the size checked below is unchanged.
    expectArchiveStoreError([&] { store.save(MissionRuntime()); }, ArchiveCase::invalidArchiveFile);
    expectArchiveStoreError([&] { store.quarantineArchive(); }, ArchiveCase::invalidArchiveFile);
    EXPECT_EQ(fs::file_size(file), kArchiveMaximum + 1);

    // Emptying the file brings it back within what save will replace.
    fs::resize_file(file, 0);
    store.save(MissionRuntime());
    const std::string before = contents(file);
    MissionRuntime huge;
    // The name alone fills the limit, so the JSON around it pushes the encoding over. The refusal
    // must come before the file is touched, which the comparison of bytes confirms.
    huge.startMission(std::string(kArchiveMaximum, 'n'), MissionOrigin::manual, Date(1), Seconds(60), MissionLeaseMode::fixed);
    expectArchiveStoreError([&] { store.save(huge); }, ArchiveCase::archiveTooLarge);
    EXPECT_EQ(contents(file), before);
}

TEST_F(MissionArchiveStoreTests, RefusesWhatItMustNotTouch) {
    // With no folder yet the complaint is about the directory; with the folder there but no file
    // it would be archiveDoesNotExist.
    expectArchiveStoreError([&] { store.quarantineArchive(); }, ArchiveCase::invalidStorageDirectory);
    store.save(MissionRuntime());
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    expectArchiveStoreError([&] { store.load(); }, ArchiveCase::invalidArchiveFile);
    expectArchiveStoreError([&] { store.save(MissionRuntime()); }, ArchiveCase::invalidArchiveFile);
    expectArchiveStoreError([&] { store.quarantineArchive(); }, ArchiveCase::invalidArchiveFile);

    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    expectArchiveStoreError([&] { store.load(); }, ArchiveCase::invalidStorageDirectory);
    expectArchiveStoreError([&] { store.save(MissionRuntime()); }, ArchiveCase::invalidStorageDirectory);
    expectArchiveStoreError([&] { store.quarantineArchive(); }, ArchiveCase::invalidStorageDirectory);
    // The store reports a folder that others can read but does not tighten its mode.
    EXPECT_EQ(modeOf(folder), 0755);

    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // Modes are correct again, so only the link can cause the refusal. It leads to the very folder
    // that is accepted under its direct path.
    fs::create_symlink(folder, root / "linked");
    MissionArchiveStore viaLink(root / "linked" / "mission-runtime.json");
    expectArchiveStoreError([&] { viaLink.load(); }, ArchiveCase::invalidStorageDirectory);
    // A second name for the same file is enough for a refusal, even with mode 0600 and inside the
    // owner-only folder.
    fs::create_hard_link(file, folder / "second-link.json");
    expectArchiveStoreError([&] { store.load(); }, ArchiveCase::invalidArchiveFile);
}

TEST_F(MissionArchiveStoreTests, QuarantineKeepsTheUnreadableBytesUnderTheNewName) {
    const std::string damaged = "{\"schemaVersion\" : 2, \"runtime\" : {\"missions\" : [";
    writeRaw(damaged);
    // The failed load leaves the file where it is; moving it aside takes the explicit call that
    // follows.
    EXPECT_THROW(store.load(), DecodingError);

    fs::path moved = store.quarantineArchive();
    EXPECT_EQ(moved.parent_path(), folder);
    // The new name carries an upper-case UUID in its 8-4-4-4-12 form between the old stem and the
    // extension.
    EXPECT_TRUE(std::regex_match(
        moved.filename().string(),
        std::regex("mission-runtime\\.invalid-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json")))
        << moved;
    EXPECT_EQ(contents(moved), damaged);
    EXPECT_EQ(modeOf(moved), 0600);
    EXPECT_FALSE(fs::exists(file));

    expectArchiveStoreError([&] { store.quarantineArchive(); }, ArchiveCase::archiveDoesNotExist);
    // A new archive can be written under the old name afterwards, and the quarantined bytes must
    // stay as they were.
    store.save(busyRuntime());
    EXPECT_EQ(contents(moved), damaged);
}

}  // namespace
}  // namespace zolvat
