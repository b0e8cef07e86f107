#include "base/BackgroundDocumentWriter.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/Files.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

// A writer onto a real file that also keeps the order of the bytes it wrote and the threads it
// wrote them on.
class BackgroundDocumentWriterTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder{"zolvat-document-writer"};
    std::filesystem::path file = folder / "document.json";
    ManualClock clock;
    MainLoop loop{clock};
    std::mutex mutex;
    std::vector<std::string> written;
    std::vector<std::thread::id> writers;
    bool failWrites = false;  // set only while the writer is idle

    BackgroundDocumentWriter::Write write() {
        return [this](const std::string& bytes) {
            if (failWrites) throw std::runtime_error("disk full");
            Files::writeAtomically(file, bytes);
            std::lock_guard lock(mutex);
            written.push_back(bytes);
            writers.push_back(std::this_thread::get_id());
        };
    }
    static BackgroundDocumentWriter::Encode document(std::string text) {
        return [text = std::move(text)] { return text; };
    }
};

TEST_F(BackgroundDocumentWriterTest, WritesInOrderOffTheLoopAndSkipsBytesAlreadyWritten) {
    BackgroundDocumentWriter writer(loop, "test.document", write());
    std::vector<bool> outcomes;
    // Large documents, so a waiting save that did not wait would overtake them.
    const std::string big(1 << 20, 'x');
    for (const std::string& text : {big + "1", big + "1", big + "2", big + "2", big + "3"}) {
        writer.save(document(text), [&](bool saved) { outcomes.push_back(saved); });
    }
    EXPECT_TRUE(writer.saveAndWait(document("last")));
    EXPECT_EQ(testing::readTextFile(file), "last");
    EXPECT_EQ(written, (std::vector<std::string>{big + "1", big + "2", big + "3", "last"}));
    EXPECT_EQ(writer.writeCount(), 4u);
    EXPECT_NE(writers.front(), std::this_thread::get_id());
    EXPECT_EQ(writers.back(), std::this_thread::get_id());

    // Outcomes arrive on the loop only.
    EXPECT_TRUE(outcomes.empty());
    loop.runUntilIdle();
    EXPECT_EQ(outcomes, std::vector<bool>(5, true));

    // The same bytes again are already on disk.
    EXPECT_TRUE(writer.saveAndWait(document("last")));
    EXPECT_EQ(writer.writeCount(), 4u);
}

TEST_F(BackgroundDocumentWriterTest, FailuresReachTheLoopAndAreWrittenAgainLater) {
    std::vector<bool> outcomes;
    {
        BackgroundDocumentWriter writer(loop, "test.failures", write());
        EXPECT_TRUE(writer.saveAndWait(document("a")));
        failWrites = true;
        EXPECT_FALSE(writer.saveAndWait(document("b")));
        EXPECT_FALSE(writer.saveAndWait([]() -> std::string { throw std::runtime_error("cannot encode"); }));
        writer.save(document("b"), [&](bool saved) { outcomes.push_back(saved); });
        writer.waitUntilIdle();
        loop.runUntilIdle();
        EXPECT_EQ(outcomes, std::vector<bool>{false});

        // A failed write leaves the last written bytes as they were, so the same document is tried again.
        failWrites = false;
        EXPECT_TRUE(writer.saveAndWait(document("b")));
        EXPECT_TRUE(writer.saveAndWait(document("a")));
        EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "a"}));

        // A save asked for just before the writer goes away is still written; its outcome is dropped.
        writer.save(document("final"), [&](bool saved) { outcomes.push_back(saved); });
    }
    EXPECT_EQ(testing::readTextFile(file), "final");
    loop.runUntilIdle();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

}  // namespace
}  // namespace zolvat
