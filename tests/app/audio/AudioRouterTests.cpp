/*
 * Drives the audio router against a simulated Mac and checks both sides of each step: what the
 * router reports and what the device or the journal on disk then holds. Each test changes the
 * simulated hardware directly, as a user or a fault would, and then calls the router. The router
 * reaches the same hardware through a forwarding wrapper, which lets a fault strike between a mute
 * write and the read that follows it. Routers built one after another share the hardware, the
 * clock and the journal file, so a second one plays the part of a relaunched app. Recovery happens
 * in the constructor, so the state left on disk before construction matters as much as the calls
 * after it.
 */
#include "app/audio/AudioRouter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/Files.hpp"
#include "platform/sim/SimulatedAudioHardware.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using platform::SimulatedAudioHardware;
using AudioFailure = SimulatedAudioHardware::Failure;
using SilenceState = RoomSilenceRuntimeState;

constexpr platform::AudioObjectID kSpeakers = SimulatedAudioHardware::kBuiltInSpeakersID;
constexpr platform::AudioObjectID kHeadphones = 0x50;
// Identifies the boot that a journal entry belongs to. A router built with the same text may undo
// the recorded mute by itself, while one built with another text has to wait for the user.
constexpr const char* kAudioBoot = "boot-1765000000-0";

// Forwards to the simulated hardware and lets a test act right after a mute write, to fail
// what comes next inside one operation.
class InterceptingAudioHardware final : public platform::AudioHardware {
public:
    // Keeps a reference, so the simulated hardware must outlive the wrapper. The fixture ensures
    // this by declaring it first.
    explicit InterceptingAudioHardware(SimulatedAudioHardware& inner) : inner_(inner) {}
    // Runs once, after the next mute write, and is then empty again. A test that needs it for a
    // second write has to set it again.
    std::function<void()> afterMuteWrite;

    std::optional<std::uint32_t> deviceListByteSize() const override { return inner_.deviceListByteSize(); }
    std::optional<std::vector<platform::AudioObjectID>> deviceList() const override { return inner_.deviceList(); }
    std::optional<std::uint32_t> outputStreamConfigurationByteSize(platform::AudioObjectID d) const override {
        return inner_.outputStreamConfigurationByteSize(d);
    }
    std::optional<std::uint32_t> outputBufferCount(platform::AudioObjectID d) const override {
        return inner_.outputBufferCount(d);
    }
    std::optional<std::string> deviceUID(platform::AudioObjectID d) const override { return inner_.deviceUID(d); }
    std::optional<std::string> deviceName(platform::AudioObjectID d) const override { return inner_.deviceName(d); }
    std::optional<platform::AudioObjectID> defaultOutputDevice() const override { return inner_.defaultOutputDevice(); }
    bool setDefaultOutputDevice(platform::AudioObjectID d) override { return inner_.setDefaultOutputDevice(d); }
    bool hasOutputMute(platform::AudioObjectID d) const override { return inner_.hasOutputMute(d); }
    std::optional<bool> isOutputMuteSettable(platform::AudioObjectID d) const override {
        return inner_.isOutputMuteSettable(d);
    }
    std::optional<std::uint32_t> outputMute(platform::AudioObjectID d) const override { return inner_.outputMute(d); }
    bool setOutputMute(platform::AudioObjectID d, std::uint32_t value) override {
        bool written = inner_.setOutputMute(d, value);
        // The hook is emptied before it is called, so a mute write made from inside it would not
        // start it again. It runs whether or not the write succeeded, and the caller still gets
        // the result of the write itself.
        if (afterMuteWrite) std::exchange(afterMuteWrite, nullptr)();
        return written;
    }

private:
    SimulatedAudioHardware& inner_;
};

class AudioRouterTests : public ::testing::Test {
protected:
    // The order of these members matters: the journal path is built from the folder, the audio
    // simulation from the Mac, and the wrapper from the simulation. Destruction runs the other
    // way, so the folder goes last.
    testing::TemporaryDirectory root{"zolvat-audio-router"};
    // The "Zolvat" folder does not exist at the start. Tests rely on this when they check that no
    // journal was written or put something else in the folder's place.
    fs::path journalFile = root / "Zolvat" / "room-silence-recovery.json";
    ManualClock clock;
    platform::SimulatedMac mac;
    SimulatedAudioHardware audio{mac};
    InterceptingAudioHardware hardware{audio};

    AudioRouterTests() {
        // The last flag is true here and false for the display output in the lid test, which is
        // the device that drops out of the list when the lid closes.
        audio.addDevice({kHeadphones, "HeadphonesUID", "Headphones", 2, true, true, false, true});
    }

    // Each call builds a new router and a new store on the same file, so whatever an earlier
    // router journaled is found again. Passing no boot text gives a router that cannot tell which
    // boot it runs in.
    std::unique_ptr<AudioRouter> makeRouter(std::optional<std::string> boot = kAudioBoot) {
        return std::make_unique<AudioRouter>(hardware, clock, RoomSilenceRecoveryStore{journalFile}, std::move(boot));
    }
    // Looks at the simulated device itself, so it still answers while mute reads through the
    // hardware interface are set to fail. The id must belong to a device that was added, because
    // the result is used unchecked.
    bool isMuted(platform::AudioObjectID id) const { return audio.device(id)->isMuted; }
    // Loads from disk through a separate store, so the tests compare what was really saved and not
    // what a router holds in memory.
    std::optional<RoomSilenceRecoveryJournal> journal() const { return RoomSilenceRecoveryStore{journalFile}.load(clock.now()); }
    // Finds journals that were set aside, by the mark in their file names. The journal's folder
    // must exist by now, or the directory iterator throws.
    std::vector<fs::path> quarantined() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(journalFile.parent_path())) {
            if (entry.path().filename().string().find(".invalid-") != std::string::npos) out.push_back(entry.path());
        }
        return out;
    }
};

TEST_F(AudioRouterTests, ListsOutputDevicesAndSwitchesTheDefaultAmongThem) {
    audio.addDevice({0x60, std::nullopt, "No UID", 1});
    audio.addDevice({0x61, "NamelessUID", std::nullopt, 1});
    auto router = makeRouter();
    // The microphone has no output buffers; a device without UID is left out.
    std::vector<AudioDevice> expected{{kSpeakers, "BuiltInSpeakerDevice", "Built-in Speakers"},
                                      {kHeadphones, "HeadphonesUID", "Headphones"},
                                      {0x61, "NamelessUID", "Unknown output"}};
    // The comparison covers order as well as content, and a device without a name is still listed,
    // under a substitute text.
    EXPECT_EQ(router->availableDevices(), expected);

    EXPECT_TRUE(router->switchOutputDevice("HeadphonesUID"));
    EXPECT_EQ(audio.defaultOutputDevice(), kHeadphones);
    EXPECT_EQ(router->previousDeviceUID(), "BuiltInSpeakerDevice");

    // Plugged in after the last listing: not found, but the current default is remembered.
    audio.addDevice({0x70, "LateUID", "Late", 1});
    EXPECT_FALSE(router->switchOutputDevice("LateUID"));
    EXPECT_EQ(router->previousDeviceUID(), "HeadphonesUID");
    EXPECT_EQ(audio.defaultOutputDevice(), kHeadphones);

    // Observation starts after the earlier listings, so the count covers just the three refreshes
    // below.
    int notifications = 0;
    router->fields().availableDevices.observe([&](const auto&, const auto&) { ++notifications; });
    audio.setFailing(AudioFailure::deviceList, true);
    router->refreshOutputDevices();
    // A failed read keeps the last good list and notifies nobody. An empty list here would make
    // the outputs vanish on a passing fault.
    EXPECT_EQ(router->availableDevices(), expected);
    audio.setFailing(AudioFailure::deviceList, false);
    router->refreshOutputDevices();
    // The speakers, the headphones, the nameless device and the late one make four. The device
    // without a UID is still left out.
    EXPECT_EQ(router->availableDevices().size(), 4u);
    router->refreshOutputDevices();
    EXPECT_EQ(notifications, 2);  // every refresh that read the list, changed or not
}

TEST_F(AudioRouterTests, RoomModeMutesAfterJournalingAndGivesTheSoundBack) {
    auto router = makeRouter();
    EXPECT_TRUE(router->activateRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::silenced);
    EXPECT_TRUE(isMuted(kSpeakers));
    // The ownership record names the device by its UID and carries the time of activation, and the
    // router's copy must equal the one on disk.
    const RoomSilenceOwnership owned{"BuiltInSpeakerDevice", false, clock.now()};
    EXPECT_EQ(router->roomOwnership(), owned);
    EXPECT_EQ(journal()->ownership, owned);
    EXPECT_TRUE(router->activateRoomSilence());  // already on: nothing more
    EXPECT_EQ(audio.muteWrites().size(), 1u);

    // Time moves on so that the final journal can be told from the first one: it has to carry the
    // time of the restore.
    clock.advance(30);
    EXPECT_TRUE(router->restoreRoomSilence());
    EXPECT_FALSE(isMuted(kSpeakers));
    EXPECT_FALSE(router->roomModeActive());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::inactive);
    // Restoring does not delete the journal. It is written anew without an owner, so a later
    // launch finds nothing to undo.
    EXPECT_EQ(journal(), (RoomSilenceRecoveryJournal{1, kAudioBoot, clock.now(), std::nullopt}));
}

TEST_F(AudioRouterTests, NeverUndoesAMuteItDidNotMakeOrThatTheUserChanged) {
    auto router = makeRouter();
    // Changes the simulated device directly, as the user would. This does not appear in the log of
    // mute writes, which therefore shows just what the router did.
    audio.setMuted(kSpeakers, true);
    EXPECT_TRUE(router->activateRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::alreadySilent);
    // With no mute of its own there is nothing to recover after a crash, so no journal is created.
    EXPECT_FALSE(fs::exists(journalFile));
    EXPECT_TRUE(router->restoreRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::inactive);
    EXPECT_TRUE(isMuted(kSpeakers));
    EXPECT_TRUE(audio.muteWrites().empty());

    // The user picks another output meanwhile: the first one stays muted.
    audio.setMuted(kSpeakers, false);
    ASSERT_TRUE(router->activateRoomSilence());
    // The restore compares the current default output with the owned one. Since they differ, it
    // gives up ownership and reports success without unmuting the speakers.
    audio.selectDefaultOutput(kHeadphones);
    EXPECT_TRUE(router->restoreRoomSilence());
    EXPECT_TRUE(isMuted(kSpeakers));
    EXPECT_EQ(router->roomSilenceState(), SilenceState::inactive);
    EXPECT_EQ(journal()->ownership, std::nullopt);

    // The user unmutes by hand meanwhile: nothing is written to the device.
    ASSERT_TRUE(router->activateRoomSilence());
    // The headphones are the default output now, so the activation just above muted those.
    // Counting after it means that a further write could come from the restore alone.
    const std::size_t writes = audio.muteWrites().size();
    audio.setMuted(kHeadphones, false);
    EXPECT_TRUE(router->restoreRoomSilence());
    EXPECT_EQ(audio.muteWrites().size(), writes);
    EXPECT_EQ(journal()->ownership, std::nullopt);
}

TEST_F(AudioRouterTests, OutputsWithoutAUsableMuteAreUnsupported) {
    auto router = makeRouter();
    // Adding a device under the id of the speakers replaces them, here with an output that has no
    // mute control. This is found out before anything is journaled.
    audio.addDevice({kSpeakers, "BuiltInSpeakerDevice", "Built-in Speakers", 1, false});
    EXPECT_FALSE(router->activateRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::unsupported);
    EXPECT_FALSE(fs::exists(journalFile));

    // Readable but not settable: journaled, not muted, rolled back and cleared.
    audio.addDevice({kSpeakers, "BuiltInSpeakerDevice", "Built-in Speakers", 1, true, false});
    EXPECT_FALSE(router->activateRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::unsupported);
    EXPECT_EQ(router->roomOwnership(), std::nullopt);
    EXPECT_EQ(journal()->ownership, std::nullopt);
    // The rollback succeeded, so later activations are still allowed. A rollback that cannot be
    // confirmed ends differently, as a later test shows.
    EXPECT_TRUE(router->recoveryReady());

    // A device that accepts the write but stays audible is handled the same way.
    audio.addDevice({kSpeakers, "BuiltInSpeakerDevice", "Built-in Speakers", 1});
    // The write reports success and changes nothing, so the router has to read the mute back to
    // notice. Relying on the result of the write would report silence while the sound plays on.
    audio.setFailing(AudioFailure::muteWriteIgnored, true);
    EXPECT_FALSE(router->activateRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::unsupported);
    EXPECT_FALSE(isMuted(kSpeakers));

    // The journal on disk has no owner at this point, so the missing boot text alone puts this
    // router into recovery. Archiving cannot lead out of it either.
    auto withoutBoot = makeRouter(std::nullopt);
    EXPECT_EQ(withoutBoot->roomSilenceState(), SilenceState::recoveryRequired);
    EXPECT_FALSE(withoutBoot->activateRoomSilence());
    EXPECT_FALSE(withoutBoot->archiveRoomSilenceRecovery());
}

TEST_F(AudioRouterTests, AnUnwritableJournalStopsActivationBeforeAnythingIsMuted) {
    auto router = makeRouter();
    // A plain file now occupies the path of the journal's folder, so the folder cannot be created
    // and saving fails. The router was built before this, so its start was an ordinary one.
    std::ofstream(journalFile.parent_path()) << "a file where the folder belongs";
    EXPECT_FALSE(router->activateRoomSilence());

    EXPECT_EQ(router->roomSilenceState(), SilenceState::recoveryRequired);
    // The state asks for recovery, yet the router is still ready because it owns no mute. The two
    // answers are separate and have to be checked separately.
    EXPECT_TRUE(router->recoveryReady());
    EXPECT_TRUE(audio.muteWrites().empty());
    EXPECT_EQ(router->roomOwnership(), std::nullopt);
    // There is no journal to set aside.
    EXPECT_FALSE(router->archiveRoomSilenceRecovery());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::recoveryRequired);
    // Nothing is owned, so switching room mode off ends the question.
    EXPECT_TRUE(router->restoreRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::inactive);
}

TEST_F(AudioRouterTests, AFailedRollbackKeepsOwnershipAndWaitsForTheUser) {
    auto router = makeRouter();
    // The mute is written, then the control stops answering.
    hardware.afterMuteWrite = [&] { audio.setFailing(AudioFailure::muteRead, true); };
    // The journal is saved and the mute written, then the hook makes mute reads fail. Neither the
    // mute nor its rollback can be confirmed, so ownership stays both in memory and on disk.
    EXPECT_FALSE(router->activateRoomSilence());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::recoveryRequired);
    EXPECT_FALSE(router->recoveryReady());
    ASSERT_TRUE(router->roomOwnership());
    EXPECT_TRUE(journal()->ownership);

    // Refused until the user archives; archiving needs a readable output.
    EXPECT_FALSE(router->activateRoomSilence());
    EXPECT_FALSE(router->archiveRoomSilenceRecovery());
    audio.setFailing(AudioFailure::muteRead, false);
    EXPECT_TRUE(router->archiveRoomSilenceRecovery());
    EXPECT_EQ(router->roomSilenceState(), SilenceState::inactive);
    EXPECT_TRUE(router->recoveryReady());
    EXPECT_EQ(router->roomOwnership(), std::nullopt);
    EXPECT_EQ(journal()->ownership, std::nullopt);
    // Archiving moves the old journal aside instead of deleting it and writes a new one without an
    // owner, so one file is set aside and a readable journal exists as well.
    EXPECT_EQ(quarantined().size(), 1u);
}

TEST_F(AudioRouterTests, ARelaunchInTheSameBootGivesTheSoundBackAndAfterARestartWaitsForTheUser) {
    {
        // Leaving this scope destroys the router without a restore. The speakers stay muted and
        // the journal keeps its owner, just as after a crash.
        auto crashed = makeRouter();
        ASSERT_TRUE(crashed->activateRoomSilence());
    }
    ASSERT_TRUE(isMuted(kSpeakers));
    clock.advance(60);
    // The boot text matches the journal, so the constructor itself unmutes the speakers and clears
    // the owner.
    auto relaunched = makeRouter();
    EXPECT_FALSE(isMuted(kSpeakers));
    EXPECT_EQ(relaunched->roomSilenceState(), SilenceState::inactive);
    EXPECT_EQ(journal()->ownership, std::nullopt);

    ASSERT_TRUE(relaunched->activateRoomSilence());
    // The other boot text makes the recorded mute unprovable for this router. It leaves the device
    // alone and does not take over the ownership, even though the journal still names one.
    auto afterRestart = makeRouter("boot-1765999999-0");
    EXPECT_EQ(afterRestart->roomSilenceState(), SilenceState::recoveryRequired);
    EXPECT_FALSE(afterRestart->recoveryReady());
    EXPECT_EQ(afterRestart->roomOwnership(), std::nullopt);
    EXPECT_TRUE(isMuted(kSpeakers));

    EXPECT_TRUE(afterRestart->archiveRoomSilenceRecovery());
    EXPECT_TRUE(isMuted(kSpeakers));  // accepted as it is
    EXPECT_EQ(afterRestart->roomSilenceState(), SilenceState::inactive);
    // The new journal carries the new boot text, so a mute made from now on can be undone after a
    // relaunch within this boot.
    EXPECT_EQ(journal(), (RoomSilenceRecoveryJournal{1, "boot-1765999999-0", clock.now(), std::nullopt}));
}

TEST_F(AudioRouterTests, ADamagedJournalIsArchivedOnlyOnRequest) {
    // An output stream does not create missing folders, so the folder has to exist before the
    // damaged journal is written.
    Files::createOwnerOnlyDirectories(journalFile.parent_path());
    std::ofstream(journalFile) << "not a journal";
    auto router = makeRouter();
    EXPECT_EQ(router->roomSilenceState(), SilenceState::recoveryRequired);
    // Loading a damaged journal leaves it where it is. Moving it takes an explicit request.
    EXPECT_TRUE(quarantined().empty());

    EXPECT_TRUE(router->archiveRoomSilenceRecovery());
    ASSERT_EQ(quarantined().size(), 1u);
    // The damaged content survives unchanged. It is 13 bytes long, well below the 64 given to the
    // read.
    EXPECT_EQ(stringFromBytes(Files::readFile(quarantined()[0], 64)), "not a journal");
    EXPECT_EQ(journal()->ownership, std::nullopt);
    EXPECT_FALSE(router->archiveRoomSilenceRecovery());  // nothing open any more
}

TEST_F(AudioRouterTests, ClosingTheLidMovesTheRouteOffTheOutputsBehindTheDisplay) {
    audio.addDevice({0x80, "DisplayAudioUID", "Built-in Display Audio", 1, true, true, false, false});
    audio.selectDefaultOutput(0x80);
    auto router = makeRouter();
    EXPECT_EQ(router->readDefaultOutput()->uid, "DisplayAudioUID");

    mac.setLidClosed(true);
    router->refreshOutputDevices();
    // The speakers and the headphones remain. The refresh is needed for the list, while the
    // default output is read from the hardware at each call.
    EXPECT_EQ(router->availableDevices().size(), 2u);
    EXPECT_EQ(router->readDefaultOutput()->uid, "BuiltInSpeakerDevice");
    EXPECT_FALSE(router->switchOutputDevice("DisplayAudioUID"));

    mac.setLidClosed(false);
    // With the lid open again the display is the default output without a switch or a refresh, so
    // closing the lid did not overwrite the choice for good.
    EXPECT_EQ(router->readDefaultOutput()->uid, "DisplayAudioUID");
}

}  // namespace
}  // namespace zolvat
