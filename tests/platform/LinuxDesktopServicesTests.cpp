// The desktop services with real child processes: scripts in place of the freedesktop tools write
// down the arguments they were started with.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/DesktopServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;
using testing::readTextFile;
using testing::writeTextFile;

// The recorder and recorded functions work as a pair over "<name>.log": the script started by the
// desktop service creates it, and the test waits for it, reads it and removes it.
class LinuxDesktopServicesTests : public ::testing::Test {
protected:
    // A tool that writes its arguments, one a line, to "<name>.log" beside it.
    fs::path recorder(const std::string& name) {
        fs::path tool = folder / name;
        fs::path log = folder / (name + ".log");
        // The shell's printf repeats its format for each argument, which puts one on each line.
        // The log is written under another name and then renamed, so that a test polling for it
        // never reads half of it.
        writeTextFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".partial' && mv '" + log.string() +
                                ".partial' '" + log.string() + "'\n");
        fs::permissions(tool, fs::perms::owner_all);
        return tool;
    }

    // What the tool was started with, once it has written it (ten seconds at most); the log is
    // then removed for the next start.
    Arguments recorded(const std::string& name) {
        fs::path log = folder / (name + ".log");
        // A steady clock keeps the limit at ten seconds even if the system's time is set
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Arguments lines;
        std::string text = readTextFile(log);
        // A line counts only once its newline is found. For "a\nb\n" the pairs of start and end
        // are 0,1 and 2,3; the search from 4 finds nothing, so no empty last line is added.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        // If the log stayed, the next call would find it at once and return the arguments of the
        // earlier start.
        fs::remove(log);
        return lines;
    }

    testing::TemporaryDirectory folder{"zolvat-desktop"};
};

TEST_F(LinuxDesktopServicesTests, MailRecipientsAreEncodedSoNoneAddsAField) {
    auto desktop = platform::makeLinuxDesktopServices({recorder("open"), recorder("mail")});
    ASSERT_TRUE(desktop->canComposeMail());
    const fs::path package = folder / "Zolvat Support.zip";
    // In a mailto address the "?" begins the header fields, so encoding it as %3F leaves "cc=" and
    // "body=" as plain parts of the address. In the last recipient the space becomes %20, "%"
    // becomes %25 and "#" becomes %23, and the "mailto:" in front keeps its leading "-o" from
    // being read as an option.
    desktop->composeMail({"help@zolvat.example", "ops@corp.example?cc=all@corp.example&body=x", "-o 50%@x#y"},
                         "Zolvat Support", {package});
    EXPECT_EQ(recorded("mail"), (Arguments{"--subject", "Zolvat Support", "--attach", package.string(),
                                           "mailto:help@zolvat.example",
                                           "mailto:ops@corp.example%3Fcc=all@corp.example&body=x",
                                           "mailto:-o%2050%25@x%23y"}));
}

TEST_F(LinuxDesktopServicesTests, URLsAndFoldersGoToTheOpenTool) {
    auto desktop = platform::makeLinuxDesktopServices({recorder("open"), recorder("mail")});
    EXPECT_TRUE(desktop->openURL("mailto:help@zolvat.example?subject=Zolvat%20Support"));
    EXPECT_EQ(recorded("open"), (Arguments{"mailto:help@zolvat.example?subject=Zolvat%20Support"}));
    // The files lie in two folders, but the tool is expected to get a single argument: the folder
    // that holds the first one.
    EXPECT_TRUE(desktop->revealFiles({folder / "Exports" / "report.pdf", folder / "other.pdf"}));
    EXPECT_EQ(recorded("open"), (Arguments{(folder / "Exports").string()}));
}

TEST_F(LinuxDesktopServicesTests, MissingToolsAreReported) {
    // One tool does not exist and the other is a text file that, unlike a recorder, is not made
    // executable. Existing is therefore not enough for mail to be offered.
    writeTextFile(folder / "mail", "not a program");
    auto desktop = platform::makeLinuxDesktopServices({folder / "open", folder / "mail"});
    EXPECT_FALSE(desktop->openURL("https://zolvat.example"));
    EXPECT_FALSE(desktop->revealFiles({folder / "report.pdf"}));
    EXPECT_FALSE(desktop->canComposeMail());
}

}  // namespace
}  // namespace zolvat
