/*
 * Exercises the General settings page by building its node tree, acting on a control, and checking
 * a rebuilt tree, the defaults or a list of recorded calls. The fixture's callbacks either append
 * to that list or return a fixture member, so a test changes the page by assigning the member
 * before the next body(). Login items come from a fake, and the companion section from a
 * CompanionService whose fields several tests set by hand. A tree is a snapshot, so a change shows
 * only in one built afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <system_error>

#include "app/AppState.hpp"
#include "app/companion/CompanionService.hpp"
#include "app/settings/GeneralSettingsView.hpp"
#include "base/ASCII.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/LoginItemService.hpp"
#include "platform/linux/LinuxTCPNetwork.hpp"
#include "platform/linux/AvahiServiceAdvertiser.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/LinuxWording.hpp"
#include "tests/app/companion/CompanionServiceFixture.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/WaitUntil.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using Issue = GeneralSettingsView::LaunchAtLoginIssue;
using platform::LoginItemStatus;

// The platform's login item: what status it reports after each call, and whether it refuses.
class FakeLoginItems final : public platform::LoginItemService {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    // The status that registering leaves behind; when empty, registering succeeds with enabled.
    // Setting another value plays a platform that accepts the call but does not end up where it
    // was asked to.
    std::optional<LoginItemStatus> afterRegister;
    // The same for unregistering, where empty means notRegistered.
    std::optional<LoginItemStatus> afterUnregister;
    bool refuses = false;
    int settingsOpened = 0;

    void registerItem() override { apply(afterRegister.value_or(LoginItemStatus::enabled)); }
    void unregisterItem() override { apply(afterUnregister.value_or(LoginItemStatus::notRegistered)); }
    LoginItemStatus status() const override { return current; }
    void openSystemSettingsLoginItems() override { ++settingsOpened; }

private:
    void apply(LoginItemStatus next) {
        // Thrown before current is assigned, so a refusal leaves the status as it was.
        if (refuses) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
        current = next;
    }
};

class GeneralSettingsViewTests : public testing::CompanionServiceFixture {
protected:
    // The defaults have a config folder of their own, so a test can move it away without touching
    // the rest of the temporary folder.
    UserDefaults defaults{folder.path() / "config" / "defaults.json"};
    AppState state{clock, defaults, folder.path() / "Preferences"};
    FakeLoginItems loginItems;
    // This and the next three members are read through callbacks, so they may change after the
    // view has been made.
    bool bridgeAvailable = true;
    std::string bridgeFailure;
    std::optional<ZolvatMCPMutationChallenge> challenge;
    std::optional<GeneralSettingsView::BrightnessSummary> brightness;
    std::vector<std::string> calls;

    // Wires the view to the fixture. The view's callbacks capture this, so a view must not outlive
    // the test. Without a companion the pointer is null, which suits the tests that leave the
    // companion section alone.
    GeneralSettingsView makeView(CompanionService* companion = nullptr) {
        auto record = [this](std::string name) {
            // The name is captured by copy because record's parameter is gone by the time the
            // callback runs. Toggling dimming off, for example, adds "dimming(false)".
            return [this, name](bool on) { calls.push_back(name + (on ? "(true)" : "(false)")); };
        };
        return GeneralSettingsView({state,
                                    [this](EnergyProfile profile) {
                                        calls.push_back("profile(" + std::string(toString(profile)) + ")");
                                        // Unlike the recorded switches, this one also stores the
                                        // choice, since the picker shows the profile found in the
                                        // defaults.
                                        defaults.set("energyProfile", JSONValue(toString(profile)));
                                    },
                                    record("keepDisplayAwake"),
                                    record("smartPresence"),
                                    record("dimming"),
                                    [this] { return brightness; },
                                    {},
                                    [this] { return bridgeAvailable; },
                                    [this] { return challenge; },
                                    record("mutationRequests"),
                                    [this] { calls.push_back("approve"); },
                                    [this] { calls.push_back("reject"); },
                                    companion,
                                    record("pairing"),
                                    loginItems,
                                    [this] { return bridgeFailure; }});
    }

    // Builds a pending challenge that is not approved by the test and runs out 60 seconds after
    // the clock's present time.
    ZolvatMCPMutationChallenge challengeWith(ZolvatMCPToolArguments arguments) {
        ZolvatMCPMutationChallenge made;
        made.call.arguments = std::move(arguments);
        // Twelve characters replace twelve, so the length stays 64. The distinct start lets a test
        // see that the page shows just those twelve, followed by an ellipsis.
        made.call.requestSHA256 = std::string(64, 'a').replace(0, 12, "0123456789ab");
        made.requestedAt = clock.now();
        made.expiresAt = clock.now() + 60;
        return made;
    }
};

TEST_F(GeneralSettingsViewTests, LaunchAtLoginFollowsThePlatform) {
    struct Case {
        LoginItemStatus before;
        bool turnOn;
        // Goes to both afterRegister and afterUnregister; turnOn decides which of them counts.
        std::optional<LoginItemStatus> after;
        bool refuses;
        // What the switch must show afterwards, which is the platform's answer and not always what
        // was asked for.
        bool selection;
        std::optional<Issue> issue;
    };
    // In the third row the switch is turned off, but the platform still reports enabled: it stays
    // on and the update counts as failed. Waiting for approval counts as on, with an issue beside
    // it. In the fourth row the refusal throws, so the empty after value is never used and the
    // status stays notRegistered.
    for (const Case& c : std::vector<Case>{
             {LoginItemStatus::notRegistered, true, LoginItemStatus::enabled, false, true, std::nullopt},
             {LoginItemStatus::notRegistered, true, LoginItemStatus::requiresApproval, false, true, Issue::approvalRequired},
             {LoginItemStatus::enabled, false, LoginItemStatus::enabled, false, true, Issue::updateFailed},
             {LoginItemStatus::notRegistered, true, std::nullopt, true, false, Issue::updateFailed},
             {LoginItemStatus::notRegistered, true, LoginItemStatus::notFound, false, false, Issue::updateFailed}}) {
        // Clears what the row before left in the fake, before the new view reads it.
        loginItems = FakeLoginItems();
        loginItems.current = c.before;
        loginItems.afterRegister = c.after;
        loginItems.afterUnregister = c.after;
        loginItems.refuses = c.refuses;
        GeneralSettingsView view = makeView();
        view.onAppear();
        ui::toggle(ui::node(view.body(), "settings.launchAtLogin"), c.turnOn);
        EXPECT_EQ(view.launchAtLoginSelection(), c.selection);
        EXPECT_EQ(view.launchAtLoginIssue(), c.issue);
        // The stored setting follows the outcome too: the third row asks for off and still stores
        // true.
        EXPECT_EQ(defaults.boolForKey("launchAtLogin"), c.selection);
    }
    // Waiting for approval offers the way to the system's list.
    ui::Node root = makeView().body();
    GeneralSettingsView view = makeView();
    // Changed behind the view's back; onAppear is what makes the view read the status again.
    loginItems.current = LoginItemStatus::requiresApproval;
    view.onAppear();
    root = view.body();
    EXPECT_EQ(ui::node(root, "settings.launchAtLogin.issue").text,
              "Launch at Login requires approval in System Settings.");
    ui::press(*ui::findByText(root, "Open Login Items Settings"));
    EXPECT_EQ(loginItems.settingsOpened, 1);

    loginItems.current = LoginItemStatus::notFound;
    view.onAppear();
    // The same notFound gives unavailable when it is met on appearing, but updateFailed when it
    // follows a change the user made, as in the last row above.
    EXPECT_EQ(view.launchAtLoginIssue(), Issue::unavailable);
    EXPECT_FALSE(*ui::node(view.body(), "settings.launchAtLogin").isOn);
}

// An entry under our name that does not start this installation shows off, says so, and is mended
// by registering this one.
TEST_F(GeneralSettingsViewTests, ALoginItemStartingAnotherProgramShowsOffAndIsMended) {
    // This status differs from notRegistered: an entry exists, so the page has to explain why the
    // switch is off.
    loginItems.current = LoginItemStatus::startsAnotherProgram;
    GeneralSettingsView view = makeView();
    view.onAppear();
    ui::Node root = view.body();
    EXPECT_FALSE(*ui::node(root, "settings.launchAtLogin").isOn);
    EXPECT_EQ(ui::node(root, "settings.launchAtLogin.issue").text,
              "The login item under Zolvat's name does not start this copy of Zolvat: it is switched off or starts "
              "another program.");
    ui::press(ui::node(root, "settings.launchAtLogin.mend"));
    // The mend button goes through registerItem, whose default result in the fake is enabled.
    EXPECT_EQ(loginItems.current, LoginItemStatus::enabled);
    root = view.body();
    EXPECT_TRUE(*ui::node(root, "settings.launchAtLogin").isOn);
    // The button goes away together with the issue it answers.
    EXPECT_EQ(ui::findByIdentifier(root, "settings.launchAtLogin.mend"), nullptr);
    EXPECT_TRUE(defaults.boolForKey("launchAtLogin"));
}

TEST_F(GeneralSettingsViewTests, ReadsSettingsWithTheirDefaultsAndHandsChangesOn) {
    // A stored string "yes" reads as true.
    defaults.set("autoActivateOnLidClose", JSONValue("yes"));
    // A stored "economy" shows as "sustain", so the value in the defaults need not be the one in
    // the picker.
    defaults.set("energyProfile", JSONValue("economy"));
    GeneralSettingsView view = makeView();
    ui::Node root = view.body();
    EXPECT_EQ(root.property("navigationTitle"), "General");
    EXPECT_TRUE(*ui::node(root, "settings.autoActivateOnLidClose").isOn);
    EXPECT_TRUE(*ui::node(root, "settings.batteryThreshold").isOn);
    EXPECT_EQ(ui::node(root, "settings.energyProfile").value, "sustain");
    EXPECT_TRUE(ui::showsText(root, "30% battery floor \u00B7 lightest monitoring"));
    // Nothing was stored for the threshold, so 15, its label and the "5s" below are defaults.
    EXPECT_EQ(*ui::node(root, "settings.batteryThreshold.slider").number, 15);
    EXPECT_TRUE(ui::showsText(root, "15%"));
    EXPECT_TRUE(ui::showsText(root, "5s"));

    ui::toggle(ui::node(root, "settings.keepDisplayAwake"), true);
    ui::toggle(ui::node(root, "settings.smartPresenceEnergySaving"), true);
    ui::toggle(ui::node(root, "settings.automaticPresenceDimming"), false);
    ui::choose(ui::node(root, "settings.energyProfile"), "quiet");
    // These four changes are handed to callbacks, in the order made. Nothing else is in the list,
    // so building the tree and reading the settings call none of them.
    EXPECT_EQ(calls, (std::vector<std::string>{"keepDisplayAwake(true)", "smartPresence(true)", "dimming(false)",
                                               "profile(quiet)"}));
    ui::slide(ui::node(root, "settings.batteryThreshold.slider"), 35);
    // The slider writes to the defaults itself, with no callback in between.
    EXPECT_EQ(defaults.integerForKey("batteryThresholdPercent"), 35);

    ui::toggle(ui::node(root, "settings.batteryThreshold"), false);
    // Without a threshold there is nothing to slide, so the slider is left out of the tree, not
    // merely disabled.
    EXPECT_EQ(ui::findByIdentifier(view.body(), "settings.batteryThreshold.slider"), nullptr);

    defaults.set("energyProfile", JSONValue("turbo"));
    // An unknown stored profile falls back to balanced.
    EXPECT_EQ(ui::node(view.body(), "settings.energyProfile").value, "balanced");
}

// The settings folder cannot be written: each control shows what is stored, and the section
// where the change was made says it was not saved.
TEST_F(GeneralSettingsViewTests, AChangeThatCannotBeSavedIsSaidInItsSectionAndTheStoredValueShows) {
    // Stored while the folder can still be written, so there is a true value for the failed change
    // to fall back to.
    defaults.set("autoActivateOnLidClose", true);
    GeneralSettingsView view = makeView();
    const auto settingsFolder = defaults.path().parent_path();
    // The target lies in the same temporary folder, so the rename stays within one file system.
    const auto moved = folder.path() / "moved-settings";
    std::filesystem::rename(settingsFolder, moved);
    std::ofstream(settingsFolder.string()) << "a file where the folder was";  // unwritable even for root

    ui::toggle(ui::node(view.body(), "settings.autoActivateOnLidClose"), false);
    ui::Node root = view.body();
    // The toggle asked for false, but the failed save must not leave the page showing a value that
    // is not stored.
    EXPECT_TRUE(*ui::node(root, "settings.autoActivateOnLidClose").isOn);
    const ui::Node* caption = ui::findByIdentifier(root, "settings.saveFailure");
    ASSERT_NE(caption, nullptr);
    // Only the two ends are compared, because the reason between them comes from the system and
    // its wording may vary.
    EXPECT_TRUE(caption->text.starts_with("This change could not be saved: ")) << caption->text;
    EXPECT_TRUE(caption->text.ends_with(". The setting shows what is stored.")) << caption->text;
    // The caption belongs to the section, beside the switch and not inside the switch's own node.
    EXPECT_TRUE(ui::findByIdentifier(ui::node(root, "settings.autoActivateOnLidClose"), "settings.saveFailure") == nullptr);

    // The plain file has to go first, since a folder cannot be renamed onto an existing file.
    std::filesystem::remove(settingsFolder);
    std::filesystem::rename(moved, settingsFolder);
    ui::toggle(ui::node(view.body(), "settings.autoActivateOnLidClose"), false);
    // The next change that is saved clears the caption.
    EXPECT_EQ(ui::findByIdentifier(view.body(), "settings.saveFailure"), nullptr);
    // A second UserDefaults on the same path has to load the file, which proves that the change
    // reached the disk and not just the first object's memory.
    EXPECT_FALSE(UserDefaults(defaults.path()).boolForKey("autoActivateOnLidClose"));
}

TEST_F(GeneralSettingsViewTests, TheBrightnessSummaryIsOrangeOnlyWhenItNeedsAttention) {
    GeneralSettingsView view = makeView();
    // With no summary supplied, the line is absent altogether.
    EXPECT_EQ(ui::findByIdentifier(view.body(), "settings.automaticBrightness.summary"), nullptr);
    for (bool attention : {false, true}) {
        // The text is the same both times, so the colour can depend only on the attention flag.
        brightness = GeneralSettingsView::BrightnessSummary{"Summary", attention};
        EXPECT_EQ(ui::node(view.body(), "settings.automaticBrightness.summary").property("foregroundStyle"),
                  attention ? "orange" : "secondary");
    }
}

TEST_F(GeneralSettingsViewTests, DescribesEveryMutation) {
    using Arguments = ZolvatMCPToolArguments;
    UUID mission = UUID::random();
    // The descriptions write identifiers in lower case, whatever case uuidString uses.
    std::string lower = asciiLowercased(mission.uuidString());
    struct Case {
        Arguments arguments;
        std::string expected;
    };
    // One row for each kind of arguments used here. The last has none, and its text describes the
    // emergency release. The false in StartMission becomes "No" in the sentence.
    for (const Case& c : std::vector<Case>{
             {Arguments{Arguments::StartMission{"Backup", 90, false}},
              "Start mission \u2018Backup\u2019 for 90 minutes; keep display awake: No."},
             {Arguments{Arguments::StopMission{mission}}, "Stop exact mission " + lower + "."},
             {Arguments{Arguments::SetEnergyProfile{"sustain"}}, "Set energy profile to sustain."},
             {Arguments{Arguments::None{}}, "Emergency release of Zolvat-owned mission activity."}}) {
        EXPECT_EQ(GeneralSettingsView::mcpActionDescription(challengeWith(c.arguments)), c.expected);
    }
    // A stop names the mission beside its identifier while it runs.
    EXPECT_EQ(GeneralSettingsView::mcpActionDescription(challengeWith(Arguments{Arguments::StopMission{mission}}),
                                                        std::string("Render")),
              "Stop exact mission \u2018Render\u2019, " + lower + ".");
}

TEST_F(GeneralSettingsViewTests, TheApprovalBoxFollowsThePendingChallenge) {
    GeneralSettingsView view = makeView();
    // Read access is on in the state, so the disabled control below is due to the missing bridge
    // and not to the switch being off.
    state.mcpReadAccessEnabled = true;
    bridgeAvailable = false;
    ui::Node root = view.body();
    EXPECT_FALSE(ui::node(root, "settings.mcp.readAccess").enabled);
    EXPECT_FALSE(ui::node(root, "settings.mcp.mutationRequests").enabled);
    EXPECT_TRUE(ui::showsText(root, "Signed local bridge unavailable"));
    // No challenge is set yet, so the approval box is absent.
    EXPECT_EQ(ui::findByIdentifier(root, "settings.mcp.pendingMutation"), nullptr);
    // The reason, when the bridge knows it.
    bridgeFailure = "Zolvat-MCP folder: componentPermissionsMismatch";
    EXPECT_TRUE(ui::showsText(view.body(),
                              "Signed local bridge unavailable: Zolvat-MCP folder: componentPermissionsMismatch"));

    bridgeAvailable = true;
    challenge = challengeWith(ZolvatMCPToolArguments{ZolvatMCPToolArguments::None{}});
    // Overrides the usual 60 seconds with a fixed moment. Its seconds are 37 in any time zone that
    // is a whole number of minutes from UTC, so the check below looks for ":37" and leaves the
    // hour alone.
    challenge->expiresAt = Date::fromTimeIntervalSince1970(1772352937);  // 08:15:37 UTC
    root = view.body();
    const ui::Node& pending = ui::node(root, "settings.mcp.pendingMutation");
    EXPECT_TRUE(ui::showsText(pending, "Exact request fingerprint: 0123456789ab\u2026"));
    // A 60-second window needs its seconds shown.
    const ui::Node* expires =
        ui::findNode(pending, [](const ui::Node& n) { return n.text.starts_with("Expires: "); });
    // Stops here when the line is missing, since the next check follows the pointer.
    ASSERT_NE(expires, nullptr);
    EXPECT_NE(expires->text.find(":37"), std::string::npos) << expires->text;
    ui::press(*ui::findByText(pending, "Approve once"));
    // Pressing the button only calls the callback; the decision is made outside the view.
    EXPECT_EQ(calls.back(), "approve");
    EXPECT_FALSE(ui::showsText(pending, "Approved once. The client must repeat the exact call before expiry; any "
                                        "changed argument is refused."));

    // The recorded approval changes nothing by itself, so the test sets the flag that the page
    // reads.
    challenge->isApproved = true;
    root = view.body();
    const ui::Node& approved = ui::node(root, "settings.mcp.pendingMutation");
    // A challenge can be approved only once, but it can still be rejected after that.
    EXPECT_FALSE(ui::findByText(approved, "Approve once")->enabled);
    ui::press(*ui::findByText(approved, "Reject"));
    EXPECT_EQ(calls.back(), "reject");
    EXPECT_TRUE(ui::showsText(approved, "Approved once. The client must repeat the exact call before expiry; any "
                                        "changed argument is refused."));
    ui::toggle(ui::node(root, "settings.mcp.readAccess"), false);
    // The read-access switch writes to the app state directly, not through a recorded callback.
    EXPECT_FALSE(state.mcpReadAccessEnabled.value());
}

// "No usable TPM" only where none can be used; keys in software for another reason say which, and
// what guards them: the keychain, or the owner-only files the service's keychain keeps.
TEST_F(GeneralSettingsViewTests, TheCompanionKeysCaptionSaysWhereTheKeysAreAndWhy) {
    using Reason = platform::SoftwareKeyReason;
    using Storage = platform::KeychainStorage;
    // An empty reason means that the keys are in the TPM. A default Reason means no usable TPM,
    // and the others carry a case, the device and the group that may open it. With an empty group,
    // the advice about joining one is left out. The storage decides only how the sentence ends,
    // with the keychain or owner-only files.
    const struct {
        std::optional<Reason> reason;
        Storage storage;
        std::string caption;
    } cases[] = {
        {std::nullopt, Storage::keyring,
         "The pairing keys are kept in this computer's TPM and cannot be used on any other computer."},
        {Reason{}, Storage::keyring, "No usable TPM: the pairing keys are kept in software, guarded only by the keychain."},
        {Reason{}, Storage::ownerOnlyFiles,
         "No usable TPM: the pairing keys are kept in software, guarded only by owner-only files."},
        {Reason{Reason::Case::hardwareNotPermitted, "/dev/tpmrm0", "tss"}, Storage::keyring,
         "The TPM (/dev/tpmrm0) is closed to this user, so the pairing keys are kept in software, guarded only by the "
         "keychain. Members of the group tss may use it: join with \"sudo usermod -aG tss $USER\", then log in again."},
        {Reason{Reason::Case::hardwareNotPermitted, "/dev/tpmrm0", "tss"}, Storage::ownerOnlyFiles,
         "The TPM (/dev/tpmrm0) is closed to this user, so the pairing keys are kept in software, guarded only by "
         "owner-only files. Members of the group tss may use it: join with \"sudo usermod -aG tss $USER\", then log in "
         "again."},
        {Reason{Reason::Case::hardwareNotPermitted, "/dev/tpmrm0", ""}, Storage::keyring,
         "The TPM (/dev/tpmrm0) is closed to this user, so the pairing keys are kept in software, guarded only by the "
         "keychain."},
        {Reason{Reason::Case::madeBeforeHardwareWasUsable, "", ""}, Storage::ownerOnlyFiles,
         "The pairing keys were made in software before the TPM could be used and stay there, guarded only by "
         "owner-only files."},
    };
    // The service tells what its keychain keeps the items in: here the real owner-only files.
    EXPECT_EQ(service->fields().keyStorage.value(), Storage::ownerOnlyFiles);
    GeneralSettingsView view = makeView(service.get());
    for (const auto& each : cases) {
        // Set straight on the service's fields, so no key has to be made in each of these ways.
        service->fields().softwareKeyReason = each.reason;
        service->fields().keyStorage = each.storage;
        const ui::Node root = view.body();
        EXPECT_TRUE(ui::showsText(root, each.caption)) << each.caption;
        // The "No usable TPM" sentence must appear for exactly one row. This guards against
        // telling someone whose TPM is merely closed, or was usable too late, that the computer
        // has none.
        EXPECT_EQ(ui::showsText(root, "No usable TPM: the pairing keys are kept in software, guarded only by the keychain."),
                  each.reason == Reason{} && each.storage == Storage::keyring);
    }
    // On Linux the keychain is the login keyring.
    platform::installLinuxWording();
    // The same reason and storage as the second row, so only the installed wording can account for
    // the different ending.
    service->fields().softwareKeyReason = Reason{};
    service->fields().keyStorage = Storage::keyring;
    EXPECT_TRUE(ui::showsText(view.body(),
                              "No usable TPM: the pairing keys are kept in software, guarded only by the login keyring."));
    // The registered strings are shared by the whole process, so they are emptied again; otherwise
    // later tests would meet the Linux wording.
    registerLocalizedStrings({});
}

TEST_F(GeneralSettingsViewTests, CompanionPairingEnrollmentAndRequestShowTogetherInOrder) {
    GeneralSettingsView view = makeView(service.get());
    EXPECT_TRUE(ui::showsText(view.body(), "Pairing listener off"));
    // The fields are set by hand, with no device or socket involved. With both flags true, the
    // label tells of the connection and not of the listener.
    service->fields().isListening = true;
    service->fields().isConnected = true;
    EXPECT_TRUE(ui::showsText(view.body(), "Companion connected"));

    service->fields().pendingPairing = PendingCompanionPairing{UUID::random(), "Anna's Phone", ZolvatCompanionPlatform::iPhone,
                                                      "123 456"};
    ZolvatCompanionEnrollment enrollment;
    // The enrolled device and the one making the request have the same name, while the pairing
    // comes from another, so all three parts can show at once.
    enrollment.deviceName = "Old Phone";
    service->fields().enrollment = enrollment;
    PendingCompanionRequest request;
    request.deviceName = "Old Phone";
    request.expiresAtMilliseconds = now();  // already due: allowing it must not carry it out
    service->fields().pendingRequest = request;

    ui::Node root = view.body();
    std::vector<std::string> texts = ui::visibleTexts(root);
    // Gives the index of a text in reading order. A text that is not found gives the list's size,
    // which lies past every real index.
    auto position = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) - texts.begin(); };
    EXPECT_LT(position("Pair Anna's Phone?"), position("Paired device"));
    EXPECT_LT(position("Paired device"), position("Display-wake request"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "settings.companion.pendingPairing"), "123 456"));

    ui::press(*ui::findByText(ui::node(root, "settings.companion.pendingRequest"), "Allow once on this Mac"));
    // Allowing a request that has run out removes it, but the handler is never called, so
    // handledRequests stays empty.
    EXPECT_FALSE(service->fields().pendingRequest.value());
    EXPECT_TRUE(handledRequests.empty());
    // The keyring answers off the main loop: until then the section says it waits, and the device
    // stays shown with its button off; a failed removal says why, and the next one goes through.
    keychain.holdWrites(true);
    ui::press(*ui::findByText(root, "Remove paired device"));
    // The removal reaches the keychain off this thread, so the test waits until exactly one call
    // is held before it looks at the page. Building the tree sooner could miss the waiting state.
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
    ui::Node waiting = view.body();
    EXPECT_TRUE(ui::showsText(waiting, "Waiting for the keychain to answer\u2026"));
    // With the button off, a second removal cannot be started while the first is still open.
    EXPECT_FALSE(ui::node(waiting, "settings.companion.unpair").enabled);
    keychain.cancelPendingOperations();  // the keyring's prompt is dismissed
    // Lets the cancelled answer come back to the service; the page cannot show the failure before
    // that.
    finishKeychainWork(*service);
    // Lifted before the second attempt, which would otherwise be held as well.
    keychain.holdWrites(false);
    ui::Node refused = view.body();
    // A failed removal keeps the enrollment, so the device is still listed and the button works
    // again.
    EXPECT_TRUE(ui::showsText(refused, "Old Phone"));
    EXPECT_TRUE(ui::node(refused, "settings.companion.unpair").enabled);
    EXPECT_TRUE(ui::showsText(ui::node(refused, "settings.companion.enrollmentFailure"), "An input/output error occurred."));
    ui::press(ui::node(refused, "settings.companion.unpair"));
    finishKeychainWork(*service);
    EXPECT_FALSE(service->fields().enrollment.value());
    EXPECT_EQ(ui::findByText(view.body(), "Paired device"), nullptr);
    // The successful removal also clears the failure text of the first attempt.
    EXPECT_EQ(ui::findByIdentifier(view.body(), "settings.companion.enrollmentFailure"), nullptr);

    // This tree was built before the removal, yet its controls still carry their callbacks, so the
    // press is recorded.
    ui::toggle(ui::node(root, "settings.companion.pairing"), true);
    EXPECT_EQ(calls.back(), "pairing(true)");
}

// Below the listener's label, what keeps the companion from finding this computer while the switch
// is on: a listener not advertised, or one that could not start.
TEST_F(GeneralSettingsViewTests, TheCompanionSectionSaysWhatKeepsTheCompanionFromFindingThisComputer) {
    using Advertisement = platform::NetworkAdvertisementState;
    using Kind = Advertisement::Kind;
    // Each row is one combination of the switch, the listener, a start failure and the
    // advertiser's report. An empty issue means that no line is shown. The last row repeats an
    // earlier failure with the switch off: then nothing is said, because no one has asked to be
    // found.
    const struct {
        bool switchOn;
        bool listening;
        std::optional<std::string> startFailure;
        // Empty while the advertiser has not reported; that is not treated as a failure.
        std::optional<Advertisement> advertisement;
        std::optional<std::string> issue;
    } cases[] = {
        {true, true, std::nullopt, Advertisement{Kind::offered, "avahi-daemon", ""}, std::nullopt},
        {true, true, std::nullopt, std::nullopt, std::nullopt},  // not yet told
        {true, true, std::nullopt, Advertisement{Kind::serviceNotRunning, "avahi-daemon", ""},
         "Not advertised: avahi-daemon is not running, so the companion cannot find this computer. Install its package "
         "where it is missing (avahi-daemon on Debian, Ubuntu and Fedora), then start it with "
         "\"sudo systemctl enable --now avahi-daemon\"."},
        {true, true, std::nullopt, Advertisement{Kind::failed, "avahi-daemon", "Avahi: Local name collision"},
         "Not advertised, so the companion cannot find this computer: Avahi: Local name collision"},
        {true, false, "identity: No keychain is available.", std::nullopt,
         "The companion listener could not start: identity: No keychain is available."},
        {true, false, std::nullopt, std::nullopt, std::nullopt},  // starting
        {false, false, "identity: No keychain is available.", std::nullopt, std::nullopt},
    };
    // The new service is in place before the view is made, because the view is handed a plain
    // pointer to it.
    service = makeService();
    GeneralSettingsView view = makeView(service.get());
    for (const auto& each : cases) {
        // The switch comes from the app state, while the four values set after it come from the
        // service, so a row has to set both.
        state.companionPairingEnabled = each.switchOn;
        service->fields().isListening = each.listening;
        service->fields().startFailure = each.startFailure;
        service->fields().advertisement = each.advertisement;
        const ui::Node root = view.body();
        const ui::Node* issue = ui::findByIdentifier(root, "settings.companion.listenerIssue");
        // A missing node becomes an empty optional, so one comparison covers both the text and its
        // absence.
        EXPECT_EQ(issue ? std::optional<std::string>(issue->text) : std::nullopt, each.issue) << each.issue.value_or("none");
        // The label follows the listener alone: it says ready even when the computer is not
        // advertised, which is why the separate issue line is needed.
        EXPECT_TRUE(ui::showsText(root, each.listening ? "Companion listener ready" : "Pairing listener off"));
    }
}

// The companion service on the real listener and its Avahi advertiser, on a system bus where no
// Avahi daemon runs: switched on, the listener is ready and the settings say it is not advertised
// and what to start; where the keychain cannot give the pairing keys, that it could not start.
TEST_F(GeneralSettingsViewTests, OnTheRealListenerWithoutAvahiTheSettingsSayTheComputerIsNotAdvertised) {
    // A private bus keeps the test away from the machine's own system bus, where an Avahi daemon
    // may be running.
    testing::PrivateMessageBus bus;
    std::string failure;
    // Connects as the system kind but to the private address; failure receives the reason if no
    // connection is made.
    auto systemBus = platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    ASSERT_TRUE(systemBus) << failure;
    // The listener binds to loopback only. The factory makes each advertiser on the one bus
    // connection, passed as a plain pointer, so systemBus is declared first and destroyed after
    // the factory.
    platform::LinuxTCPListenerFactory realListeners(
        "127.0.0.1", [&] { return std::make_unique<platform::AvahiServiceAdvertiser>(systemBus.get()); });
    // Only the listeners are real here; the loop, clock, keychain, enclave and host name are the
    // fixture's.
    CompanionService companion(
        CompanionServiceEnvironment{loop, clock, keychain, enclave, realListeners, [this] { return hostName; }});
    GeneralSettingsView view = makeView(&companion);
    auto showsSoon = [&](const std::string& text) {
        // The bus answers in its own time and the result is taken up on the main loop, so each try
        // runs the loop before it builds the tree. A single look could come too early.
        return testing::waitUntil([&] {
            loop.runUntilIdle();
            return ui::showsText(view.body(), text);
        });
    };

    state.companionPairingEnabled = true;
    startAndWait(companion);
    EXPECT_TRUE(showsSoon("Not advertised: avahi-daemon is not running, so the companion cannot find this computer. "
                          "Install its package where it is missing (avahi-daemon on Debian, Ubuntu and Fedora), then "
                          "start it with \"sudo systemctl enable --now avahi-daemon\"."));
    // The missing daemon stops only the advertising; the listener itself is up.
    EXPECT_TRUE(ui::showsText(view.body(), "Companion listener ready"));
    companion.stop();
    // The switch is still on, so the line is gone because stopping cleared what the advertiser had
    // reported.
    EXPECT_EQ(ui::findByIdentifier(view.body(), "settings.companion.listenerIssue"), nullptr);

    // Makes reading from the keychain fail, so the next start cannot get the pairing keys and no
    // listener comes up.
    keychain.failCopy = platform::KeychainStatusCode::notAvailable;
    startAndWait(companion);
    const ui::Node root = view.body();
    EXPECT_TRUE(ui::showsText(root, "Pairing listener off"));
    EXPECT_EQ(ui::node(root, "settings.companion.listenerIssue").text,
              "The companion listener could not start: " + companion.fields().lastError.value().value_or(""));
    // Looks inside the error itself. The comparison above takes its expected text from lastError,
    // so it would also hold if that text said nothing of the keychain.
    EXPECT_NE(companion.fields().lastError.value().value_or("").find("No keychain is available."), std::string::npos);
    // Dispatching ends while the companion, the factory and the bus still exist, as the locals are
    // destroyed only after this line.
    systemBus->stopDispatching();
}

}  // namespace
}  // namespace zolvat
