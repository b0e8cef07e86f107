/*
 * Drives the support window through its drawn tree: a test sets up the fakes, finds a node by
 * identifier, presses, toggles or types, and reads the outcome from the next drawing, from the
 * view's getters or from what the fakes recorded. A request to the language model waits until the
 * test runs the main loop. Edits to the data withdraw consent, so consent has to come after them
 * and before the export button. Saving takes two steps: the button builds the document and logs an
 * event, then saving that document writes the file and brings up the mail and reveal buttons.
 */
#include "app/support/SupportCenterView.hpp"

#include <gtest/gtest.h>

#include "app/support/SupportLogRecorder.hpp"
#include "base/Clock.hpp"
#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "base/MainLoop.hpp"
#include "platform/linux/LinuxDesktopServices.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/FakeDesktopServices.hpp"
#include "tests/support/FakeLanguageModelService.hpp"
#include "tests/support/FreedesktopSession.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

using testing::FakeDesktop;

// Builds a model answer under the property names of the advisor's own schema, so it keeps matching
// if they are renamed. Missing texts become empty strings and surplus ones are ignored: two texts
// for three properties leave the third blank, and the advisor drops blanks, so the view shows two
// questions.
JSONValue questions(std::vector<std::string> texts) {
    JSONObject object;
    const auto properties = SupportIntelligenceAdvisor::schema().properties;
    for (std::size_t i = 0; i < properties.size(); ++i) object.set(properties[i].name, i < texts.size() ? texts[i] : std::string());
    return JSONValue(std::move(object));
}

// Member order matters here. The view's initialiser passes the loop, log, helper, model and
// desktop to its environment, so they have to be declared, and thus constructed, before it.
// Destruction runs in reverse, which ends the view while they still exist.
class SupportCenterViewTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder{"zolvat-support-center"};
    ManualClock clock;
    MainLoop loop{clock};
    SupportLogRecorder log{folder / "Zolvat" / "support-events.json"};
    testing::CallLog calls;
    testing::FakeHardwareHelperManager helper{calls};
    testing::FakeLanguageModelService model;
    FakeDesktop desktop;
    std::unique_ptr<SupportCenterView> view = makeView();

    std::unique_ptr<SupportCenterView> makeView() { return makeView(desktop); }
    // Takes other desktop services than the fixture's fake one. They come in by reference, so the
    // caller keeps them alive as long as the view. The view has already appeared when it is
    // returned.
    std::unique_ptr<SupportCenterView> makeView(platform::DesktopServices& services) {
        SupportApplicationInfo info{"1.4", "140", "Linux 6.1", "en"};
        auto made = std::make_unique<SupportCenterView>(
            SupportCenterEnvironment{loop, log, helper, model, services, "help@example.org", info});
        made->appear();
        return made;
    }
    ui::Node body() const { return view->body(); }
    // Draws afresh and keeps the tree in the fixture, because the returned reference points into
    // it. The next call of this method or of questionTexts() replaces that tree, so use a
    // reference before asking for another node.
    const ui::Node& node(std::string_view id) {
        tree_ = body();
        return ui::node(tree_, id);
    }
    // Counts up from 1 and stops at the first identifier that is not found, so the size of the
    // result is the number of consecutively numbered questions. Along the way it checks that each
    // symbol carries the same number, such as "2.circle" for the second.
    std::vector<std::string> questionTexts() {
        tree_ = body();
        std::vector<std::string> texts;
        for (int index = 1; auto* found = ui::findByIdentifier(tree_, "support.question." + std::to_string(index)); ++index) {
            texts.push_back(found->text);
            EXPECT_EQ(found->symbol, std::to_string(index) + ".circle");
        }
        return texts;
    }
    void consent() { ui::toggle(node("support.consent"), true); }

    ui::Node tree_;
};

TEST_F(SupportCenterViewTests, ANewWindowStartsWithTheOtherAreaAndNoConsent) {
    auto tree = body();
    EXPECT_EQ(ui::node(tree, "support.area").value, "other");
    EXPECT_EQ(ui::node(tree, "support.summary").value, "");
    EXPECT_EQ(ui::node(tree, "support.summary.count").text, "0 / 2000");
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"What did you expect to happen?", "What happened instead?",
                                                         "Can you reproduce it reliably?"}));
    struct Switch {
        const char* id;
        bool on;
        bool enabled;
    };
    // The first two documents can be produced at once. The other two depend on what the helper
    // holds, and nothing has been given to it here, so their switches are off, disabled and
    // marked.
    for (const auto& s : {Switch{"support.evidence.environment", true, true}, Switch{"support.evidence.events", true, true},
                          Switch{"support.evidence.secureSuite", false, false},
                          Switch{"support.evidence.qualification", false, false}}) {
        const auto& toggle = ui::node(tree, s.id);
        EXPECT_EQ(toggle.isOn, s.on) << s.id;
        EXPECT_EQ(toggle.enabled, s.enabled) << s.id;
        EXPECT_EQ(ui::showsText(toggle, "Unavailable"), !s.enabled) << s.id;
    }
    EXPECT_EQ(ui::node(tree, "support.consent").isOn, false);
    EXPECT_FALSE(ui::node(tree, "support.export").enabled);
    EXPECT_EQ(ui::findByIdentifier(tree, "support.compose"), nullptr);
    EXPECT_EQ(tree.property("navigationTitle"), "Zolvat Support");
}

TEST_F(SupportCenterViewTests, TheCounterAndTheSaveButtonCountTheRawDescription) {
    consent();
    struct Case {
        std::string summary;
        const char* colour;
        bool canSave;
    };
    // The limit is 2000 characters, inclusive. The third case has 2002 characters and only its
    // last two are spaces: it would fit once trimmed, but still turns red, because the count is
    // taken before trimming.
    for (const auto& c : {Case{std::string(2000, 'a'), "secondary", true}, Case{std::string(2001, 'a'), "red", false},
                          Case{std::string(2000, 'a') + "  ", "red", false}}) {
        view->setSummary(c.summary);
        // Setting the summary has just withdrawn the consent. Without giving it again the button
        // would be disabled in each case, and the length would not be what is tested.
        view->setConsented(true);
        auto tree = body();
        EXPECT_EQ(ui::node(tree, "support.summary.count").property("foregroundStyle"), c.colour);
        EXPECT_EQ(ui::node(tree, "support.export").enabled, c.canSave) << c.summary.size();
    }
    // Rules out the other reasons for a disabled button: the text is short and consent is given
    // last. The area is still "other", which selected neither of the helper's documents, so
    // switching these two off leaves no evidence.
    view->setSummary("short");
    view->setIncludeEnvironment(false);
    view->setIncludeRecentEvents(false);
    view->setConsented(true);
    EXPECT_FALSE(node("support.export").enabled);  // nothing selected
}

TEST_F(SupportCenterViewTests, AnyChangeOfTheDataWithdrawsTheConsent) {
    consent();
    ui::enterText(node("support.summary"), "x");
    EXPECT_FALSE(view->consented());
    consent();
    ui::toggle(node("support.evidence.events"), false);
    EXPECT_FALSE(view->consented());
    consent();
    // The switch is already off from the step above, so this sets the value it has. Only a real
    // change of the data may cost the user the consent.
    ui::toggle(node("support.evidence.events"), false);  // no change: consent stays
    EXPECT_TRUE(view->consented());
    ui::choose(node("support.area"), "missionsAndSleep");
    EXPECT_FALSE(view->consented());
}

TEST_F(SupportCenterViewTests, AreaDefaultsFollowWhatCanBeProducedNow) {
    ui::choose(node("support.area"), "powerAndBattery");
    EXPECT_FALSE(view->includeSecureSuite());
    // Having the document is not enough to turn its switch on; the defaults are worked out when
    // the area changes. The detour through "other" makes the second choice of the same area a
    // change again.
    helper.diagnostic = R"({"schemaVersion":1})";
    ui::choose(node("support.area"), "other");
    ui::choose(node("support.area"), "powerAndBattery");
    EXPECT_TRUE(view->includeSecureSuite());
    EXPECT_FALSE(view->includeQualification());
    EXPECT_EQ(questionTexts()[0], "Is the Mac charging or on battery?");

    ui::choose(node("support.area"), "temperatureAndFans");
    EXPECT_FALSE(view->includeQualification());
    // The attempt arrives only after the previous area was chosen, which is why that area left the
    // switch off and the next one turns it on.
    helper.qualificationAttempt = R"({"qualifiesHardware":false})";
    ui::choose(node("support.area"), "secureSuite");
    EXPECT_TRUE(view->includeQualification());
    EXPECT_TRUE(node("support.evidence.qualification").enabled);

    // A switch that stays on after its document went away stays on, disabled and marked.
    helper.qualificationAttempt.reset();
    // Nothing was chosen or toggled since the document went away. The new drawing alone asks the
    // helper again, which disables the switch but leaves the user's selection as it was.
    const auto& stale = node("support.evidence.qualification");
    EXPECT_TRUE(*stale.isOn);
    EXPECT_FALSE(stale.enabled);
    EXPECT_TRUE(ui::showsText(stale, "Unavailable"));
}

TEST_F(SupportCenterViewTests, RefinementEnablementAndModelStatus) {
    EXPECT_FALSE(node("support.intelligence").enabled);  // empty description
    // A single space is enough to enable the button: the check looks at the raw text, not at a
    // trimmed one.
    ui::enterText(node("support.summary"), " ");
    EXPECT_TRUE(node("support.intelligence").enabled);
    model.content = questions({"A?", "B?"});
    // The press only queues the request. Until the loop runs, the view counts as asking and its
    // button is disabled, so a second request cannot be started from it.
    ui::press(node("support.intelligence"));
    EXPECT_TRUE(view->isAskingAI());
    EXPECT_FALSE(node("support.intelligence").enabled);
    loop.runUntilIdle();
    EXPECT_FALSE(view->isAskingAI());

    using Reason = platform::LanguageModelUnavailableReason;
    struct Case {
        platform::LanguageModelAvailability availability;
        const char* text;
    };
    for (const auto& c : {Case{platform::LanguageModelAvailability::available(), "Available on this Mac · on-device"},
                          Case{platform::LanguageModelAvailability::unavailable(Reason::deviceNotEligible),
                               "This Mac is not eligible for Apple Intelligence"},
                          Case{platform::LanguageModelAvailability::unavailable(Reason::appleIntelligenceNotEnabled),
                               "Enable Apple Intelligence in System Settings"},
                          Case{platform::LanguageModelAvailability::unavailable(Reason::modelNotReady),
                               "The on-device model is not ready"},
                          Case{platform::LanguageModelAvailability::unavailable(Reason::other),
                               "The on-device model is not ready"}}) {
        // The description is still the single space and no request is running, so availability
        // alone decides about the button. It is read at each drawing; the view need not appear
        // again to notice the change.
        model.availabilityValue = c.availability;
        EXPECT_EQ(view->modelAvailabilityText(), c.text);
        EXPECT_EQ(node("support.intelligence").enabled, c.availability.isAvailable);
    }
}

TEST_F(SupportCenterViewTests, RefinedQuestionsReplaceTheChecklistUntilTheAreaChanges) {
    ui::enterText(node("support.summary"), "The fan stays loud");
    model.content = questions({"Which fan?", "Since when?"});
    ui::press(node("support.intelligence"));
    // The answer arrives after the area changed and still replaces the list.
    view->setIssueArea(SupportIssueArea::temperatureAndFans);
    // The request is put together while the loop runs, not at the press. That is why the prompt
    // below names the area set after the press and not "other", which was selected when the button
    // was pressed.
    loop.runUntilIdle();
    ASSERT_EQ(model.requests.size(), 1u);
    EXPECT_NE(model.requests[0].prompt.find("Temperatures & fans"), std::string::npos);
    EXPECT_NE(model.requests[0].prompt.find("The fan stays loud"), std::string::npos);
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"Which fan?", "Since when?"}));

    // A failure keeps the refined questions and explains itself.
    model.content.reset();
    ui::press(node("support.intelligence"));
    loop.runUntilIdle();
    EXPECT_EQ(questionTexts().size(), 2u);
    EXPECT_EQ(node("support.error").text,
              "Apple Intelligence could not refine the questions. The built-in checklist remains available.");

    // An empty answer leaves the built-in checklist; a change of area empties the refined list.
    view->setIssueArea(SupportIssueArea::other);
    EXPECT_EQ(questionTexts().size(), 3u);
    // With no texts, the three answers are empty strings, which the advisor drops. The request
    // succeeds with an empty list, so the view falls back to its checklist and shows no error.
    model.content = questions({});
    ui::press(node("support.intelligence"));
    loop.runUntilIdle();
    EXPECT_EQ(questionTexts()[0], "What did you expect to happen?");
    EXPECT_EQ(ui::findByIdentifier(body(), "support.error"), nullptr);
}

TEST_F(SupportCenterViewTests, SavingAPackageRecordsItAndOffersMailAndTheFile) {
    // Set before the area is chosen, so that the area's defaults include this document. It shows
    // up below as the third kind of evidence.
    helper.diagnostic = R"({"schemaVersion":1,"capabilities":[]})";
    ui::choose(node("support.area"), "powerAndBattery");
    ui::enterText(node("support.summary"), "  Battery reads 0%  ");
    consent();
    ui::press(node("support.export"));

    ASSERT_TRUE(view->isExporting());
    const auto& exporter = node("support.exporter");
    EXPECT_EQ(exporter.property("defaultFilename"), "Zolvat Support Package.json");
    EXPECT_EQ(exporter.property("contentType"), "public.json");
    // The event is logged when the package is built, before any file is written. Nothing has moved
    // the manual clock, so its time can be compared exactly.
    ASSERT_EQ(log.log.value().events.size(), 1u);
    EXPECT_EQ(log.log.value().events[0].code, SupportEventCode::supportPackageCreated);
    EXPECT_EQ(log.log.value().events[0].occurredAt, clock.now());

    JSONValue package = parseJSON(stringFromBytes(view->document().data));
    EXPECT_EQ(package.find("issueArea")->asString(), "powerAndBattery");
    EXPECT_EQ(package.find("userSummary")->asString(), "Battery reads 0%");
    EXPECT_EQ(package.find("generatedAt")->asString(), package.find("consentedAt")->asString());
    std::vector<std::string> kinds;
    for (const auto& item : package.find("evidence")->asArray()) kinds.push_back(item.find("kind")->asString());
    EXPECT_EQ(kinds, (std::vector<std::string>{"appEnvironment", "recentAppEvents", "secureSuiteDiagnostic"}));
    // The json field of an evidence item is a string that holds a document of its own, so it takes
    // a second parse to reach the keys.
    JSONValue environment = parseJSON(package.find("evidence")->asArray()[0].find("json")->asString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : environment.asObject()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"application", "architecture", "build", "language", "operatingSystem",
                                              "version"}));
    EXPECT_EQ(environment.find("version")->asString(), "1.4");

    auto saved = folder / "Zolvat Support Package.json";
    // Ends the export and remembers the file. Only from here on do the compose and reveal buttons
    // exist, and both work with this path.
    view->saveDocument(saved);
    EXPECT_FALSE(view->isExporting());
    EXPECT_EQ(ReportExportDocument::read(saved), view->document());
    ui::press(node("support.compose"));
    ASSERT_EQ(desktop.mails.size(), 1u);
    EXPECT_EQ(desktop.mails[0].recipients, (std::vector<std::string>{"help@example.org"}));
    EXPECT_EQ(desktop.mails[0].subject, "Zolvat Support");
    EXPECT_EQ(desktop.mails[0].attachments, (std::vector<fs::path>{saved}));
    ui::press(node("support.reveal"));
    EXPECT_EQ(desktop.revealed, (std::vector<fs::path>{saved}));
    EXPECT_EQ(ui::findByIdentifier(body(), "support.error"), nullptr);
    // Where no file manager can be started, the press says so under the actions.
    desktop.fileManagerAvailable = false;
    ui::press(node("support.reveal"));
    EXPECT_EQ(node("support.error").text, "No file manager could be started to show the support package.");
    desktop.fileManagerAvailable = true;

    // Without a mail service the message goes out plain, without the attachment.
    desktop.mailAvailable = false;
    ui::press(node("support.compose"));
    EXPECT_EQ(desktop.openedURLs, (std::vector<std::string>{"mailto:help@example.org?subject=Zolvat%20Support"}));
    EXPECT_EQ(ui::findByIdentifier(body(), "support.error"), nullptr);
    // Where no mail application answers, with the package or plain, the press says so.
    desktop.mailApplicationAnswers = desktop.urlHandlerAvailable = false;
    // The two rounds fail in different places: with the mail service, no application answers it;
    // without it, the view turns to the mailto link, which has no handler either. The user reads
    // the same message in both.
    for (bool composeService : {true, false}) {
        desktop.mailAvailable = composeService;
        ui::press(node("support.compose"));
        EXPECT_EQ(node("support.error").text, "No mail application could be started to write the message.") << composeService;
    }
    // The failure at the end of the long page is brought into view once, not at every drawing.
    desktop.mailAvailable = true;
    // The file manager answers again, so this press succeeds, and the compose press after it is a
    // new failure that has to be scrolled to.
    ui::press(node("support.reveal"));
    ui::press(node("support.compose"));
    // Drawing uses up the scroll target: the first body() after the failure carries it, the second
    // has an empty one. A call to node() in between would also draw and take it away.
    EXPECT_EQ(body().property("scrollTo"), "support.error");
    EXPECT_EQ(body().property("scrollTo"), "");
    desktop.mailApplicationAnswers = desktop.urlHandlerAvailable = true;

    // A new press hides the actions until the next save; a cancelled save still leaves its event.
    ui::press(node("support.export"));
    // Consent still holds from the first export because no data changed since, so the press went
    // through. Cancelling does not bring the actions back, although the file saved earlier still
    // exists.
    EXPECT_EQ(ui::findByIdentifier(body(), "support.compose"), nullptr);
    view->cancelExport();
    EXPECT_EQ(log.log.value().events.size(), 2u);
    EXPECT_EQ(ui::findByIdentifier(body(), "support.compose"), nullptr);
}

TEST_F(SupportCenterViewTests, FailuresExplainThemselvesAndChangeNothingElse) {
    // The only selected document cannot be produced any more: the package has no evidence.
    helper.diagnostic = R"({"schemaVersion":1})";
    ui::choose(node("support.area"), "powerAndBattery");
    view->setIncludeEnvironment(false);
    view->setIncludeRecentEvents(false);
    // The document goes away only after its switch was turned on. The switch stays on and counts
    // as a selection, so the button can be pressed and the failure comes from building the
    // package.
    helper.diagnostic.reset();
    consent();
    ui::press(node("support.export"));
    EXPECT_FALSE(view->isExporting());
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the reason after it open.
    EXPECT_EQ(view->errorMessage().value_or("").rfind("The support package could not be created: ", 0), 0u);
    EXPECT_TRUE(log.log.value().events.empty());
    EXPECT_TRUE(view->consented());
    EXPECT_TRUE(view->includeSecureSuite());

    // A failed save shows its own description, without the prefix.
    view->setIncludeEnvironment(true);
    // Switching the environment on gives the package something to contain, but it is a change of
    // the data and so withdraws the consent.
    consent();
    ui::press(node("support.export"));
    view->handleExportCompletion(std::string("The disk is full."));
    EXPECT_EQ(view->errorMessage(), "The disk is full.");
    EXPECT_FALSE(view->exportedURL().has_value());
    EXPECT_FALSE(view->document().data.empty());
}

// The document has the same six keys on every platform: a machine whose firmware names its model,
// one that names none, and one known by identifier alone. The model's name is for the thermal
// settings to show; it does not travel in the package.
TEST_F(SupportCenterViewTests, TheEnvironmentHasTheSameSixKeysWhateverThePlatformKnowsOfTheMachine) {
    struct Row {
        std::optional<std::string> identifier;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"LENOVO,ThinkPad,T14,Gen,3", "LENOVO ThinkPad T14 Gen 3"},
        {std::nullopt, std::nullopt},
        {"Mac16,6", std::nullopt},
    };
    for (const Row& row : rows) {
        helper.model = row.identifier;
        helper.modelName = row.name;
        const std::string text = view->environmentJSON();
        const JSONValue environment = parseJSON(text);
        std::vector<std::string> keys;
        for (const auto& [key, value] : environment.asObject()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"application", "architecture", "build", "language",
                                                  "operatingSystem", "version"}))
            << row.identifier.value_or("no model");
        // Compares positions in the text itself, so the order is checked as written and not as the
        // parser hands it back.
        EXPECT_LT(text.find("\"application\""), text.find("\"version\""));
    }
}

TEST(SupportApplicationInfoTests, VersionAndBuildComeFromTheBundlesPropertyList) {
    testing::TemporaryDirectory bundle{"zolvat-bundle"};
    std::filesystem::create_directories(bundle / "Contents");
    // The folder exists but has no property list yet: a missing file gives no version instead of
    // an error.
    EXPECT_EQ(SupportApplicationInfo::current(bundle.path()).version, std::nullopt);
    Files::writeAtomically(bundle / "Contents" / "Info.plist",
                           std::string_view(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>1.4</string>
<key>CFBundleVersion</key><string>140</string>
</dict></plist>)"));
    const auto info = SupportApplicationInfo::current(bundle.path());
    EXPECT_EQ(info.version, "1.4");
    EXPECT_EQ(info.build, "140");
    // The property list written above says nothing about the system, and the value depends on the
    // machine running the test, so only its presence is checked.
    EXPECT_FALSE(info.operatingSystem.empty());
}

TEST_F(SupportCenterViewTests, ThePlainEmailLinkAddressesSupport) {
    EXPECT_EQ(node("support.email").text, "Email help@example.org");
    ui::press(node("support.email"));
    EXPECT_EQ(desktop.openedURLs, (std::vector<std::string>{"mailto:help@example.org?subject=Zolvat%20Support"}));
    // An address cannot smuggle in other fields of the message.
    EXPECT_EQ(SupportCenterView::plainMailURL("a@b.org?body=x&cc=c@d.org"),
              "mailto:a@b.org%3Fbody=x&cc=c@d.org?subject=Zolvat%20Support");
    // With no address there is no link at all, rather than one without a recipient.
    EXPECT_EQ(SupportCenterView::plainMailURL(""), std::nullopt);
}

// On the installed freedesktop tools in a session with no mail application or file manager: each
// press says it could not be answered once the tool has exited, though the tool started.
TEST_F(SupportCenterViewTests, APressNoDesktopApplicationAnswersSaysSoOnTheRealTools) {
    if (!testing::FreedesktopSession::hasTools()) GTEST_SKIP() << "the freedesktop tools (xdg-utils) are not installed";
    testing::FreedesktopSession session(folder / "session", std::nullopt);
    const struct {
        const char* button;
        fs::path mailTool;  // a missing one: the message goes out plain
        const char* error;
    } cases[] = {
        {"support.reveal", testing::FreedesktopSession::kMailTool,
         "No file manager could be started to show the support package."},
        {"support.compose", testing::FreedesktopSession::kMailTool,
         "No mail application could be started to write the message."},
        {"support.compose", folder / "no-xdg-email", "No mail application could be started to write the message."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.button) + " with " + each.mailTool.string());
        auto services = platform::makeLinuxDesktopServices(loop, {testing::FreedesktopSession::kOpenTool, each.mailTool});
        view = makeView(*services);
        consent();
        ui::press(node("support.export"));
        view->saveDocument(folder / "Zolvat Support Package.json");
        ui::press(node(each.button));
        // The answer depends on another process ending, so a single run of the loop may come too
        // early. The condition runs the loop on each try, since otherwise the result would never
        // reach the view.
        EXPECT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return ui::findByIdentifier(body(), "support.error") != nullptr;
        }));
        EXPECT_EQ(node("support.error").text, each.error);
        // The services belong to this round of the loop while the view belongs to the fixture. The
        // view has to go first, or it would outlive the services it was given.
        view.reset();
    }
}

}  // namespace
}  // namespace zolvat
