/*
 * Checks that a backup counts as running when the exit status is 0 and one line of the output,
 * with surrounding whitespace trimmed, is exactly "Running = 1;". Lines may end in LF, CRLF or a
 * Unicode separator, and trimming covers Unicode spaces too, but nothing inside the line is
 * normalised.
 */
#include "core/records/TimeMachineStatusPolicy.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(TimeMachineStatusPolicyTest, FindsTheRunningFlagLine) {
    struct Case {
        const char* name;
        std::string output;
        // The status outweighs the text: output that holds the flag line is still refused when
        // this is 1.
        std::int32_t status;
        bool running;
    };
    const Case cases[] = {
        {"indented by spaces", "Backup session status:\n{\n    Running = 1;\n}\n", 0, true},
        {"indented by a tab", "{\n\tRunning = 1;\n}", 0, true},
        {"non-zero exit status", "{\n    Running = 1;\n}\n", 1, false},
        {"trailing spaces", "    Running = 1;   \n", 0, true},
        {"no-break and ideographic spaces", "\u00a0Running = 1;\u3000", 0, true},
        {"CRLF line ends", "{\r\n    BackupPhase = Copying;\r\n    Running = 1;\r\n}\r\n", 0, true},
        {"line separator", "ClientID = x;\u2028Running = 1;\u2029", 0, true},
        {"last line without a break", "{\n  Running = 1;", 0, true},
        {"no spaces around equals", "    Running=1;\n", 0, false},
        {"lower-case key", "    running = 1;\n", 0, false},
        {"missing semicolon", "    Running = 1\n", 0, false},
        {"embedded in a longer line", "    Running = 1; Percent = 0.5;\n", 0, false},
        {"running flag 0", "{\n    Running = 0;\n}\n", 0, false},
        {"no running line", "Backup session status:\n{\n    ClientID = x;\n}\n", 0, false},
        {"empty", "", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeMachineStatusPolicy::isBackupRunning(c.output, c.status), c.running) << c.name;
    }
}

}  // namespace
}  // namespace zolvat
