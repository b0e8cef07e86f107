/*
 * Drives a recorder against a real file in a temporary folder and checks memory and disk
 * separately: the recorder's own log value on one side, the JSON decoded again from the file on
 * the other. Files are planted before a recorder is constructed, because construction is when an
 * existing file is read. Recording then updates the log and tries to write the file. The cases
 * cover the limits on events and bytes, refused content, failed writes and linked folders.
 */
#include "app/support/SupportLogRecorder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/Files.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
// Dates are stored as whole seconds in this form, so the tests record whole-second dates; a
// fraction would not compare equal after reading back.
const CodingOptions kISO{DateCodingStrategy::iso8601};

class SupportLogRecorderTests : public ::testing::Test {
protected:
    // Declared before the path below, whose initializer uses it; members are initialized in
    // declaration order.
    testing::TemporaryDirectory root{"zolvat-support-log"};
    fs::path file = root / "Zolvat" / "support-events.json";

    void writeRaw(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    // Decodes the file without going through a recorder, so a check on it cannot pass on the
    // in-memory log alone.
    SupportEventLog stored() const {
        Bytes bytes = Files::readFile(file, 1 << 20);
        return decodeJSON<SupportEventLog>(stringFromBytes(bytes), kISO);
    }
    // Builds a document that can break the limits of the log itself. At most 200 events go in
    // through append; the rest are added to the JSON array as copies of the last one, so 201 gives
    // 200 appended events and one copy.
    static std::string documentOf(std::size_t count, int schemaVersion = 1) {
        SupportEventLog log;
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 200); ++i) log.append({Date(1000.0 + i), SupportEventCode::missionEnded});
        JSONValue json = encodeToJSONValue(log, kISO);
        // Replaces the encoded version, so a document that is otherwise well formed can carry
        // another one.
        json.asObject().set("schemaVersion", schemaVersion);
        auto& events = json.asObject().find("events")->asArray();
        while (events.size() < count) events.push_back(events.back());
        return writeJSON(json);
    }
};

TEST_F(SupportLogRecorderTests, FirstRecordCreatesTheOwnerOnlyFolderAndFile) {
    SupportLogRecorder recorder(file);
    EXPECT_TRUE(recorder.log.value().events.empty());
    // Constructing a recorder leaves the disk alone; the folder appears with the first record.
    EXPECT_FALSE(fs::exists(root / "Zolvat"));

    int notifications = 0;
    recorder.log.observe([&](const SupportEventLog&, const SupportEventLog&) { ++notifications; });
    recorder.record(SupportEventCode::appStarted, Date(5000));
    // The same event twice is kept twice and notifies twice; nothing merges duplicates.
    recorder.record(SupportEventCode::appStarted, Date(5000));
    EXPECT_EQ(notifications, 2);

    EXPECT_EQ(Files::linkStatus(root / "Zolvat")->permissionBits, 0700);
    EXPECT_EQ(Files::linkStatus(file)->permissionBits, 0600);
    const SupportEvent started{Date(5000), SupportEventCode::appStarted};
    EXPECT_EQ(stored().events, (std::vector<SupportEvent>{started, started}));
    EXPECT_EQ(SupportLogRecorder(file).log.value(), recorder.log.value());
}

TEST_F(SupportLogRecorderTests, KeepsTheNewest200InTimeOrder) {
    SupportLogRecorder recorder(file);
    // Times run 100, 102 and so on to 500. The 201st event pushes out 100, leaving 102 as the
    // oldest.
    for (int i = 0; i < 201; ++i) recorder.record(SupportEventCode::missionStarted, Date(100.0 + 2 * i));
    // A package whose build began before the last mission event.
    recorder.record(SupportEventCode::supportPackageCreated, Date(497));

    SupportEventLog onDisk = stored();
    ASSERT_EQ(onDisk.events.size(), 200u);
    // Adding 497 pushes out 102, so 104 is now first. From there 496 is at index 196, which puts
    // 497 at 197, before 498 and 500: events are placed by time, not by arrival.
    EXPECT_EQ(onDisk.events.front().occurredAt, Date(104));
    EXPECT_EQ(onDisk.events[197], (SupportEvent{Date(497), SupportEventCode::supportPackageCreated}));
    EXPECT_EQ(onDisk, recorder.log.value());
}

TEST_F(SupportLogRecorderTests, LoadsAtMost65536Bytes) {
    std::string document = documentOf(3);
    // Trailing spaces are valid JSON whitespace, so only the size differs between the accepted
    // 65536 bytes and the refused 65537.
    writeRaw(document + std::string(65'536 - document.size(), ' '));
    EXPECT_EQ(SupportLogRecorder(file).log.value().events.size(), 3u);

    writeRaw(document + std::string(65'537 - document.size(), ' '));
    SupportLogRecorder oversized(file);
    EXPECT_TRUE(oversized.log.value().events.empty());
    // Moved aside for the user, as the other stores move an over-bound file, not overwritten.
    EXPECT_FALSE(fs::exists(file));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("support-events.invalid-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside.front()), 65'537u);
    oversized.record(SupportEventCode::appStarted, Date(1));
    EXPECT_EQ(stored().events.size(), 1u);
    // The later record starts a new file at the usual path and leaves the one moved aside at its
    // full size.
    EXPECT_EQ(fs::file_size(aside.front()), 65'537u);
}

TEST_F(SupportLogRecorderTests, RefusedFilesGiveAnEmptyLogAndAreReplacedByTheNextRecord) {
    // The first two are readable JSON, refused for schema version 2 and for one event over the
    // limit of 200; the third does not parse.
    for (const std::string& content : {documentOf(2, 2), documentOf(201), std::string("{not json"), std::string()}) {
        writeRaw(content);
        SupportLogRecorder recorder(file);
        EXPECT_TRUE(recorder.log.value().events.empty()) << content.substr(0, 40);
        recorder.record(SupportEventCode::energyProfileChanged, Date(7));
        EXPECT_EQ(stored().events, (std::vector<SupportEvent>{{Date(7), SupportEventCode::energyProfileChanged}}));
    }
}

TEST_F(SupportLogRecorderTests, AFailedWriteStillKeepsTheEventInMemory) {
    // A regular file holds the folder's name, so the folder cannot be created and each write
    // fails. The temporary stream closes at the end of this statement.
    std::ofstream(root / "Zolvat") << "a file where the folder should be";
    SupportLogRecorder recorder(file);
    EXPECT_NO_THROW(recorder.record(SupportEventCode::appStarted, Date(1)));
    EXPECT_NO_THROW(recorder.record(SupportEventCode::appStopped, Date(2)));
    EXPECT_EQ(recorder.log.value().events.size(), 2u);
}

// A link planted at the data folder or at its parent is refused, as the archive stores refuse it.
TEST_F(SupportLogRecorderTests, NeverWritesThroughALinkedFolder) {
    fs::create_directories(root / "elsewhere" / "Zolvat");
    fs::create_directory_symlink(root / "elsewhere" / "Zolvat", root / "Zolvat");
    fs::create_directory_symlink(root / "elsewhere", root / "support");
    // The first path has the link as its own folder. The second has a real folder, reached through
    // a linked parent, so checking only the last folder would miss it.
    for (const fs::path& linked : {file, root / "support" / "Zolvat" / "support-events.json"}) {
        SupportLogRecorder recorder(linked);
        recorder.record(SupportEventCode::appStarted, Date(1));
        EXPECT_EQ(recorder.log.value().events.size(), 1u);
    }
    EXPECT_TRUE(fs::is_empty(root / "elsewhere" / "Zolvat"));
}

TEST_F(SupportLogRecorderTests, DefaultLocationIsTheApplicationFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before the variable is changed, since setenv may invalidate the pointer getenv
    // returned.
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root.path().c_str(), 1);
    fs::path location = SupportLogRecorder::defaultFileURL();
    if (previous) {
        ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(location, file);
}

}  // namespace
}  // namespace zolvat
