/*
 * Draws a four-step support form and turns what the person enters into a JSON package they save
 * themselves. Setters change the stored state, and body() rebuilds the whole node tree from it,
 * with callbacks that lead back into those setters and actions. Changing the area resets the
 * evidence switches, and a changed area, description or switch clears the consent that
 * canCreatePackage() requires. createPackage() gathers the evidence, encodes it and raises the
 * export flag; saveDocument() then writes the file and reports through handleExportCompletion(),
 * which enables the mail and reveal buttons. Work that finishes later, such as model answers and
 * desktop requests, reaches the view through a weak handle.
 */
#include "app/support/SupportCenterView.hpp"

#include <sys/utsname.h>

#include <unicode/locid.h>

#include "app/hardware/HardwareHelperManaging.hpp"
#include "app/support/SupportLogRecorder.hpp"
#include "base/JSONValue.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/MainLoop.hpp"
#include "base/URL.hpp"
#include "base/Unicode.hpp"
#include "core/support/SupportPackage.hpp"
#include "platform/DesktopServices.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/PropertyList.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

namespace {

// The key is the English text itself, so callers pass the sentence they want shown and the lookup
// happens here.
Node supportCaption(const std::string& key) { return ui::Text(localizedString(key)).font("caption").foreground("secondary"); }

Node supportLeadingStack(std::vector<Node> children, double spacing) {
    return ui::VStack(std::move(children), spacing).set("alignment", "leading");
}

// A numbered step: its title and symbol above its content, on a rounded card.
Node stepCard(const std::string& title, const std::string& symbol, std::vector<Node> content) {
    // The label must go in first: the content is moved in behind it, so the order of the passed
    // nodes is their order on the card.
    std::vector<Node> children{ui::Label(localizedString(title), symbol).font("headline")};
    for (auto& item : content) children.push_back(std::move(item));
    return supportLeadingStack(std::move(children), 14)
        .set("padding", "18")
        .set("background", "roundedRectangle(cornerRadius: 16, style: continuous)")
        .set("backgroundFill", "windowBackground.secondary");
}

// Takes a selector because the utsname fields are character arrays of a local struct. The selected
// pointer is copied into the returned string before that struct goes away. When uname fails the
// result is empty, and callers have to expect that.
std::string utsField(const char* (*field)(const struct utsname&)) {
    struct utsname name {};
    if (::uname(&name) != 0) return {};
    return field(name);
}

}  // namespace

// ---- Application information ----

SupportApplicationInfo SupportApplicationInfo::current(const std::optional<std::filesystem::path>& mainBundle) {
    // Without a bundle, version and build stay unset and environmentJSON() writes "unknown" for
    // them. The default applicationInfo of the environment is made that way, so a caller who wants
    // real values must pass the bundle path.
    SupportApplicationInfo info;
    if (mainBundle) {
        if (auto bundleInfo = platform::readPropertyListDictionary(*mainBundle / "Contents" / "Info.plist", 1 << 20)) {
            // A missing key and a value that is not a string both give no value, so a malformed
            // property list costs one field and not the whole result.
            auto text = [&](const char* key) -> std::optional<std::string> {
                auto found = bundleInfo->find(key);
                if (found == bundleInfo->end() || found->second.string() == nullptr) return std::nullopt;
                return *found->second.string();
            };
            info.version = text("CFBundleShortVersionString");
            info.build = text("CFBundleVersion");
        }
    }
    info.operatingSystem = utsField([](const struct utsname& n) -> const char* { return n.sysname; });
    std::string release = utsField([](const struct utsname& n) -> const char* { return n.release; });
    // The separator is added only when there is a release: "Darwin" and "23.4.0" become "Darwin
    // 23.4.0", while an empty release leaves "Darwin" without a trailing space.
    if (!release.empty()) info.operatingSystem += " " + release;
    // This is the language part alone, so a default locale of en_US gives "en" and the region is
    // not reported.
    info.languageCode = icu::Locale::getDefault().getLanguage();
    return info;
}

namespace {

// Matched by position with the options array in evidenceCard(). Reordering or inserting an entry
// in one of them without the other gives a switch the wrong identifier.
const std::array<const char*, 4> kEvidenceIdentifiers{"support.evidence.environment", "support.evidence.events",
                                                      "support.evidence.secureSuite",
                                                      "support.evidence.qualification"};

}  // namespace

// self_ holds a heap cell with this view's address, and deferred callbacks keep weak pointers to
// that cell. As the last member declared it is destroyed first, so those pointers expire while the
// other members still exist. Locking one keeps the cell alive, not the view.
SupportCenterView::SupportCenterView(SupportCenterEnvironment environment)
    : environment_(std::move(environment)), self_(std::make_shared<SupportCenterView*>(this)) {}

SupportCenterView::~SupportCenterView() = default;

// ---- Texts ----

std::string SupportCenterView::issueAreaTitle(SupportIssueArea area) {
    // There is no default case, so a compiler can warn when an area is added without a title. The
    // area "other" and a value outside the enumeration both leave the switch and get the last
    // title.
    switch (area) {
        case SupportIssueArea::secureSuite: return localizedString("Secure Suite");
        case SupportIssueArea::temperatureAndFans: return localizedString("Temperatures & fans");
        case SupportIssueArea::powerAndBattery: return localizedString("Power & battery");
        case SupportIssueArea::brightnessAndPresence: return localizedString("Brightness & presence");
        case SupportIssueArea::missionsAndSleep: return localizedString("Missions & sleep");
        case SupportIssueArea::automationsAndMQTT: return localizedString("Automations & MQTT");
        case SupportIssueArea::audioAndRoomMode: return localizedString("Audio & Room Mode");
        case SupportIssueArea::other: break;
    }
    return localizedString("Other");
}

std::array<std::string, 3> SupportCenterView::triageQuestions(SupportIssueArea area) {
    // Builds the fixed-size result, so an area must supply exactly three questions to compile.
    auto localized = [](const char* a, const char* b, const char* c) {
        return std::array<std::string, 3>{localizedString(a), localizedString(b), localizedString(c)};
    };
    switch (area) {
        case SupportIssueArea::secureSuite:
            return localized("Which Secure Suite status is shown?", "Did macOS ask for approval?",
                             "Does Restart Suite change the status?");
        case SupportIssueArea::temperatureAndFans:
            return localized("Are numeric temperatures missing or stale?", "Is fan control unavailable or failing?",
                             "Did qualification complete on this Mac?");
        case SupportIssueArea::powerAndBattery:
            return localized("Is the Mac charging or on battery?", "Which value looks wrong or is missing?",
                             "Does the issue persist with another adapter?");
        case SupportIssueArea::brightnessAndPresence:
            return localized("Which display is affected?", "Was presence dimming enabled?",
                             "Did local activity restore the display?");
        case SupportIssueArea::missionsAndSleep:
            return localized("Which mission mode was active?", "Did the Mac sleep or only the display?",
                             "What task was expected to finish?");
        case SupportIssueArea::automationsAndMQTT:
            return localized("Which integration triggered the action?", "Was the command received but not applied?",
                             "Can the issue be reproduced locally?");
        case SupportIssueArea::audioAndRoomMode:
            return localized("Which audio output was selected?", "Was it already muted before Room Mode?",
                             "Did local activity restore the expected state?");
        case SupportIssueArea::other: break;
    }
    return localized("What did you expect to happen?", "What happened instead?", "Can you reproduce it reliably?");
}

std::vector<std::string> SupportCenterView::displayedQuestions() const {
    // The model's questions replace the built-in ones as a whole and are not merged with them. An
    // empty answer from the model therefore shows the built-in three again, and callers must not
    // count on a list of three.
    if (!aiQuestions_.empty()) return aiQuestions_;
    auto builtIn = triageQuestions(issueArea_);
    return {builtIn.begin(), builtIn.end()};
}

std::string SupportCenterView::modelAvailabilityText() const {
    // Read once so that the three checks below judge the same answer. Their order matters:
    // availability wins, then the service's own explanation, and the reason code is consulted only
    // when that explanation is empty.
    auto availability = environment_.languageModel.availability();
    if (availability.isAvailable) return localizedString("Available on this Mac · on-device");
    // A model the person provides says what is missing and how to add it.
    if (!availability.explanation.empty()) return availability.explanation;
    switch (availability.reason) {
        case platform::LanguageModelUnavailableReason::deviceNotEligible:
            return localizedString("This Mac is not eligible for Apple Intelligence");
        case platform::LanguageModelUnavailableReason::appleIntelligenceNotEnabled:
            return localizedString("Enable Apple Intelligence in System Settings");
        // Other reasons share the general "not ready" text below, so a new reason code still
        // yields a sentence.
        default: break;
    }
    return localizedString("The on-device model is not ready");
}

bool SupportCenterView::canRefineQuestions() const {
    // The isAskingAI_ test keeps a second request from being started by the button while one is
    // running. The description only has to be non-empty; a single character is enough, and its
    // maximum length is not checked here.
    return environment_.languageModel.availability().isAvailable && !isAskingAI_ && !summary_.empty();
}

bool SupportCenterView::canCreatePackage() const {
    // The limit counts characters, not bytes, and is inclusive: a description exactly at the
    // maximum passes and one character more fails. An empty description passes too. The last
    // condition looks at the switches alone, so a switch that is on counts even if its document
    // turns out to be absent when the package is built.
    return consented_ &&
           Unicode::characterCount(summary_) <= static_cast<std::size_t>(SupportPackagePolicy::maximumSummaryCharacters) &&
           (includeEnvironment_ || includeRecentEvents_ || includeSecureSuite_ || includeQualification_);
}

// ---- State changes ----
// Any change of what the package would hold withdraws the consent, so a package is only ever
// built from exactly the data the person agreed to.

void SupportCenterView::appear() { applyEvidenceDefaults(); }

void SupportCenterView::setIssueArea(SupportIssueArea area) {
    // Choosing the current area again must change nothing; otherwise it would discard the model's
    // questions, the person's own evidence choices and the consent.
    if (area == issueArea_) return;
    issueArea_ = area;
    // These questions were worded for the previous area, so the checklist returns to the built-in
    // questions of the new one.
    aiQuestions_.clear();
    applyEvidenceDefaults();
    // Cleared explicitly because the defaults may move no switch, for instance when both areas
    // suggest the same evidence. The area itself is part of the package, so the consent has to go
    // in that case as well.
    consented_ = false;
}

void SupportCenterView::setSummary(std::string summary) {
    // An editor that reports the same text again keeps the consent. A real edit withdraws it but
    // leaves the model's questions in place.
    if (summary == summary_) return;
    summary_ = std::move(summary);
    consented_ = false;
}

namespace {

// Shared by the four evidence setters so that none can store a new value and forget the consent.
// Setting a switch to the value it already has is not a change: with the switch on and consent
// given, another "on" leaves both as they are.
void change(bool& stored, bool value, bool& consented) {
    if (stored == value) return;
    stored = value;
    consented = false;
}

}  // namespace

void SupportCenterView::setIncludeEnvironment(bool on) { change(includeEnvironment_, on, consented_); }
void SupportCenterView::setIncludeRecentEvents(bool on) { change(includeRecentEvents_, on, consented_); }
void SupportCenterView::setIncludeSecureSuite(bool on) { change(includeSecureSuite_, on, consented_); }
void SupportCenterView::setIncludeQualification(bool on) { change(includeQualification_, on, consented_); }
void SupportCenterView::setConsented(bool on) { consented_ = on; }

// ---- Question refinement ----

void SupportCenterView::refineQuestions() {
    // Set before the task is posted, so that canRefineQuestions() is already false and the button
    // shows its progress while the task is still queued. Both the success and the failure callback
    // have to reset it, or the button would stay disabled.
    isAskingAI_ = true;
    errorMessage_ = std::nullopt;
    std::weak_ptr<SupportCenterView*> weak = self_;
    // The model runs as a task of its own on the main loop; a change of area or description
    // meanwhile does not cancel it, and its answer is stored whenever it arrives.
    environment_.mainLoop.post([weak] {
        // The view may have gone between the press and this task's turn on the loop; the request
        // is then dropped before the model is asked.
        auto alive = weak.lock();
        if (!alive) return;
        SupportCenterView& view = **alive;
        // The area and description are read when the task runs, not when the button was pressed,
        // so an edit made in between is what the model receives.
        view.advisor_.suggestQuestions(
            view.environment_.languageModel, issueAreaTitle(view.issueArea_), view.summary_,
            [weak](std::vector<std::string> questions) {
                // Checked anew because the answer comes after the task. The callback captures the
                // weak pointer and not the locked one: a strong copy would keep the cell alive
                // after the view is gone, and the check would then pass for a dead view.
                auto alive = weak.lock();
                if (!alive) return;
                (*alive)->aiQuestions_ = std::move(questions);
                (*alive)->isAskingAI_ = false;
            },
            [weak](std::exception_ptr) {
                // The same check as for success. The questions shown so far are left untouched, so
                // a failure costs the person nothing but the message.
                auto alive = weak.lock();
                if (!alive) return;
                (*alive)->errorMessage_ = localizedString(
                    "Apple Intelligence could not refine the questions. The built-in checklist remains available.");
                (*alive)->isAskingAI_ = false;
            });
    });
}

// ---- Mail ----

std::optional<std::string> SupportCenterView::plainMailURL(const std::string& address) {
    // No address means no URL, which composePlainEmail() takes as a reason to do nothing.
    if (address.empty()) return std::nullopt;
    // The subject is appended already percent-encoded, %20 being the space, so it reads the same
    // as kMailSubject. A new subject with spaces, "&" or "#" must be encoded by hand here.
    return URL::mailtoURL(address).absoluteString() + "?subject=Zolvat%20Support";
}

// The buttons stay as the window shows them; a press the desktop could not answer says why, where
// the window's other failures show, once the desktop has said so.
std::function<void(bool)> SupportCenterView::showingOnFailure(const char* message) {
    // Runs at the press, before the desktop is asked, so an older failure does not look like the
    // outcome of this request.
    errorMessage_ = std::nullopt;
    // The message is localized now and stored in the callback, which may run after this call has
    // returned. It holds the view weakly for the same reason. Success changes nothing, since the
    // old error is already cleared.
    return [weak = std::weak_ptr<SupportCenterView*>(self_), text = localizedString(message)](bool succeeded) {
        auto alive = weak.lock();
        if (alive && !succeeded) (*alive)->errorMessage_ = text;
    };
}

void SupportCenterView::composePlainEmail() {
    if (auto url = plainMailURL(environment_.supportEmailAddress)) {
        environment_.desktop.openURL(*url, showingOnFailure(kNoMailApplication));
    }
}

void SupportCenterView::composeEmail(const std::filesystem::path& file) {
    // Without a composer that takes attachments, this falls back to a plain mailto message. That
    // one does not carry the file, so the person has to attach it; the reveal button helps to find
    // it.
    if (!environment_.desktop.canComposeMail()) {
        composePlainEmail();
        return;
    }
    environment_.desktop.composeMail({environment_.supportEmailAddress}, kMailSubject, {file},
                                     showingOnFailure(kNoMailApplication));
}

void SupportCenterView::revealInFinder(const std::filesystem::path& file) {
    environment_.desktop.revealFiles({file},
                                     showingOnFailure("No file manager could be started to show the support package."));
}

// ---- Evidence ----

std::string SupportCenterView::machineArchitecture() {
    // Typically "arm64" or "x86_64" on a Mac, and empty when uname fails; environmentJSON() writes
    // it as it comes.
    return utsField([](const struct utsname& n) -> const char* { return n.machine; });
}

std::string SupportCenterView::environmentJSON() const {
    const auto& info = environment_.applicationInfo;
    // Missing version, build and language become "unknown" so that their keys are always present.
    // The keys are sorted on writing: application, architecture, build, language, operatingSystem,
    // version, whatever order they have here.
    JSONObject object{
        {"application", "Zolvat"},
        {"version", info.version.value_or("unknown")},
        {"build", info.build.value_or("unknown")},
        {"operatingSystem", info.operatingSystem},
        {"language", info.languageCode.empty() ? std::string("unknown") : info.languageCode},
        {"architecture", machineArchitecture()},
    };
    std::string text = writeJSON(JSONValue(std::move(object)), {.sortedKeys = true, .prettyPrinted = true});
    // Text as UTF-8 with invalid sequences replaced, as the bytes would be decoded.
    if (Unicode::isValidUTF8(text)) return text;
    std::string repaired;
    // The loop header has no step because nextScalar moves the index forward past what it decoded.
    // Valid text has already returned above, so this rebuild runs just for text that needs repair.
    for (std::size_t index = 0; index < text.size();) Unicode::appendUTF8(repaired, Unicode::nextScalar(text, index));
    return repaired;
}

std::optional<std::string> SupportCenterView::recentEventsJSON() const {
    // A log that cannot be encoded and one whose text is not valid UTF-8 both count as absent.
    // Unlike the environment document, this one is not repaired: its switch is shown as
    // unavailable and the package goes without it.
    try {
        std::string json = environment_.supportLog.log.value().encodedJSON();
        if (!Unicode::isValidUTF8(json)) return std::nullopt;
        return json;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SupportCenterView::isAvailable(SupportEvidenceKind kind) const {
    switch (kind) {
        case SupportEvidenceKind::appEnvironment: return true;
        // Availability is tested by producing the actual document, so the switch and
        // createPackage() follow the same rule. This runs on each drawing of the evidence card,
        // which makes the cost of building these documents matter.
        case SupportEvidenceKind::recentAppEvents: return recentEventsJSON().has_value();
        case SupportEvidenceKind::secureSuiteDiagnostic: return environment_.hardwareHelper.diagnosticJSON().has_value();
        case SupportEvidenceKind::hardwareQualificationAttempt:
            // The clock is the main loop's, as in createPackage(), so both ask the helper about
            // the attempt by the same time source.
            return environment_.hardwareHelper.qualificationAttemptJSON(environment_.mainLoop.clock().now()).has_value();
    }
    return false;
}

void SupportCenterView::applyEvidenceDefaults() {
    // This overwrites whatever the person had chosen. It runs when the view appears and when the
    // area really changes, not on other edits.
    auto suggested = SupportTriagePolicy::suggestedEvidence(issueArea_);
    auto contains = [&](SupportEvidenceKind kind) { return suggested.count(kind) > 0; };
    // Each change goes through its setter, so a switch that moves withdraws the consent.
    setIncludeEnvironment(contains(SupportEvidenceKind::appEnvironment));
    setIncludeRecentEvents(contains(SupportEvidenceKind::recentAppEvents));
    // A suggestion alone does not turn on the two helper documents; they must exist at this
    // moment. If one becomes available later, its switch stays off until the person turns it on or
    // the defaults are applied again.
    setIncludeSecureSuite(contains(SupportEvidenceKind::secureSuiteDiagnostic) &&
                          environment_.hardwareHelper.diagnosticJSON().has_value());
    setIncludeQualification(
        contains(SupportEvidenceKind::hardwareQualificationAttempt) &&
        environment_.hardwareHelper.qualificationAttemptJSON(environment_.mainLoop.clock().now()).has_value());
}

void SupportCenterView::createPackage() {
    try {
        // One reading serves the qualification query, the package's times and the log entry, so
        // they agree with each other.
        Date now = environment_.mainLoop.clock().now();
        std::vector<SupportEvidence> evidence;
        if (includeEnvironment_) evidence.push_back(SupportEvidence::make(SupportEvidenceKind::appEnvironment, environmentJSON()));
        if (includeRecentEvents_) {
            // Documents are fetched anew here, not kept from the last drawing. One that has
            // disappeared since is left out without an error, so a package may hold fewer items
            // than there are switches on.
            if (auto json = recentEventsJSON()) evidence.push_back(SupportEvidence::make(SupportEvidenceKind::recentAppEvents, *json));
        }
        if (includeSecureSuite_) {
            if (auto json = environment_.hardwareHelper.diagnosticJSON()) {
                evidence.push_back(SupportEvidence::make(SupportEvidenceKind::secureSuiteDiagnostic, *json));
            }
        }
        if (includeQualification_) {
            if (auto json = environment_.hardwareHelper.qualificationAttemptJSON(now)) {
                evidence.push_back(SupportEvidence::make(SupportEvidenceKind::hardwareQualificationAttempt, *json));
            }
        }
        // The area and description go in as they stand now. Callers are expected to have checked
        // canCreatePackage(), as the save button does; consent is not tested again here.
        SupportPackage package = SupportPackagePolicy::makePackage(UUID::random(), now, now, kPrivacyNoticeVersion,
                                                                   issueArea_, summary_, std::move(evidence));
        // Recorded before anything is saved; a cancelled or failed save does not undo it.
        environment_.supportLog.record(SupportEventCode::supportPackageCreated, now);
        std::string encoded = package.encodedJSON();
        document_ = ReportExportDocument{bytesFromString(encoded)};
        // Removes the mail and reveal buttons, which would otherwise still act on the previously
        // saved file while the new package waits to be saved.
        exportedURL_.reset();
        errorMessage_ = std::nullopt;
        // Raised last, so the save panel is presented only once document_ holds the new package.
        // An exception earlier on skips it and no panel opens.
        isExporting_ = true;
    } catch (const std::exception& error) {
        // An earlier saved file keeps its buttons if the failure came before exportedURL_ was
        // reset, since nothing is rolled back here.
        errorMessage_ = localizedString("The support package could not be created: ") + error.what();
    }
}

void SupportCenterView::handleExportCompletion(const ExportResult& result) {
    // Lowered for success and failure alike, so the panel closes either way. After a failure,
    // pressing save again builds a fresh package with a new identifier and time.
    isExporting_ = false;
    if (const auto* file = std::get_if<std::filesystem::path>(&result)) {
        exportedURL_ = *file;
        errorMessage_ = std::nullopt;
    } else {
        errorMessage_ = std::get<std::string>(result);
    }
}

// Cancelling is not an error: no message is set, and the encoded document stays in memory until
// the next package replaces it.
void SupportCenterView::cancelExport() { isExporting_ = false; }

void SupportCenterView::saveDocument(const std::filesystem::path& destination) {
    try {
        document_.write(destination);
    } catch (const std::exception& error) {
        // The explicit std::string is required: a bare const char* converts to a path as well as
        // to a string, and the variant could not choose between them. The string alternative is
        // what marks the result as a failure.
        handleExportCompletion(std::string(error.what()));
        return;
    }
    handleExportCompletion(destination);
}

// ---- Layout ----

Node SupportCenterView::header() const {
    Node icon = ui::Image("lifepreserver.fill")
                    .set("font", "system(size: 34, weight: semibold)")
                    .foreground("white")
                    .set("frame", "64x64")
                    .set("background", "roundedRectangle(cornerRadius: 18, style: continuous)")
                    .set("backgroundFill", "linearGradient(blue)");
    // body() is const but a press changes state, hence the cast in this callback and in the other
    // cards. These callbacks hold a plain pointer, so the drawn nodes must not be used after the
    // view is gone.
    Node email = ui::Button(localizedString("Email") + " " + environment_.supportEmailAddress,
                            [this] { const_cast<SupportCenterView*>(this)->composePlainEmail(); });
    email.set("style", "link").id("support.email");
    Node texts = supportLeadingStack(
        {ui::Text(localizedString("How can we help?")).font("largeTitle").set("fontWeight", "bold"),
         ui::Text(localizedString("Describe the issue, review every selected diagnostic item, then choose whether to "
                                  "save and send it."))
             .foreground("secondary"),
         std::move(email)},
        6);
    return ui::HStack({std::move(icon), std::move(texts)}, 18).set("alignment", "top");
}

Node SupportCenterView::targetCard() const {
    auto* self = const_cast<SupportCenterView*>(this);
    std::vector<Node> options;
    // Each option pairs a localized title with the area's untranslated name as its value, so the
    // selection does not depend on the language.
    for (auto area : allSupportIssueAreas) options.push_back(ui::Option(issueAreaTitle(area), std::string(toString(area))));
    Node picker = ui::Picker(localizedString("Area"), std::string(toString(issueArea_)), std::move(options),
                             [self](const std::string& value) {
                                 // The picker hands back the name written by toString; a value
                                 // that matches no area is ignored and the current one stays.
                                 if (auto area = fromString<SupportIssueArea>(value)) self->setIssueArea(*area);
                             });
    picker.id("support.area");

    Node editor = ui::TextField({}, summary_, [self](const std::string& text) { self->setSummary(text); });
    // Built as a text field for its value and change callback, then switched to the multi-line
    // kind.
    editor.kind = NodeKind::textEditor;
    editor.font("body")
        .set("minHeight", "90")
        .set("padding", "8")
        .set("background", "roundedRectangle(cornerRadius: 10, style: continuous)")
        .set("backgroundFill", "windowBackground")
        .set("border", "separator 1")
        .label(localizedString("What happened, what you expected, and how to reproduce it"))
        .id("support.summary");

    std::size_t characters = Unicode::characterCount(summary_);
    // The same count and limit as in canCreatePackage(), so the counter turns red exactly when the
    // length blocks saving. Text is not cut off; the person sees how far over it is.
    bool tooLong = characters > static_cast<std::size_t>(SupportPackagePolicy::maximumSummaryCharacters);
    Node counter = ui::Text(std::to_string(characters) + " / " +
                            std::to_string(SupportPackagePolicy::maximumSummaryCharacters))
                       .font("caption")
                       .set("monospacedDigit", "true")
                       .foreground(tooLong ? "red" : "secondary")
                       .id("support.summary.count");

    return stepCard("1. Target the issue", "scope",
                    {std::move(picker), supportCaption("What happened, what you expected, and how to reproduce it"),
                     std::move(editor), std::move(counter)});
}

Node SupportCenterView::triageCard() const {
    std::vector<Node> content;
    auto questions = displayedQuestions();
    // Numbers and identifiers start at 1: index 0 gives the symbol "1.circle" and the identifier
    // "support.question.1". The loop follows the list's length because the model may return a
    // different number of questions.
    for (std::size_t index = 0; index < questions.size(); ++index) {
        // The card's width, so that a long question the local model worded wraps there, as a short
        // built-in one would.
        content.push_back(ui::Label(questions[index], std::to_string(index + 1) + ".circle")
                              .font("callout")
                              .set("maxWidth", "infinity")
                              .id("support.question." + std::to_string(index + 1)));
    }
    content.push_back(ui::Divider());

    auto* self = const_cast<SupportCenterView*>(this);
    // While a request runs, the title gives way to a spinner. The button keeps its identifier, and
    // canRefineQuestions() disables it below.
    Node refine = isAskingAI_ ? ui::Button({}, [self] { self->refineQuestions(); }).add(ui::Progress({}, std::nullopt).set("controlSize", "small"))
                              : ui::Button(localizedString("Refine questions locally"), [self] { self->refineQuestions(); });
    refine.id("support.intelligence").disabled(!canRefineQuestions());
    Node status = supportLeadingStack({ui::Text(localizedString("Optional Apple Intelligence")).font("subheadline").set("fontWeight", "semibold"),
                                // A measure, so that the caption is not squeezed into a narrow column beside the button.
                                ui::Text(modelAvailabilityText()).font("caption").foreground("secondary").set("maxWidth", "420")},
                               3);
    content.push_back(ui::HStack({std::move(status), ui::Spacer(), std::move(refine)}).set("alignment", "center"));
    content.push_back(supportCaption("Only the issue area and description above are provided to the on-device model when you "
                              "press the button. Diagnostic evidence is never provided to it."));
    return stepCard("2. Guided triage", "sparkles", std::move(content));
}

Node SupportCenterView::evidenceCard() const {
    auto* self = const_cast<SupportCenterView*>(this);
    // One row of the card: the evidence kind, the switch's value at this drawing, and the setter
    // to call. Going through the setter is what withdraws the consent when a switch moves.
    struct Option {
        SupportEvidenceKind kind;
        bool isOn;
        void (SupportCenterView::*set)(bool);
        const char* title;
        const char* detail;
    };
    const std::array<Option, 4> options{{
        {SupportEvidenceKind::appEnvironment, includeEnvironment_, &SupportCenterView::setIncludeEnvironment,
         "App environment",
         "Zolvat version and build, macOS version, language and processor architecture. No username or serial number."},
        {SupportEvidenceKind::recentAppEvents, includeRecentEvents_, &SupportCenterView::setIncludeRecentEvents,
         "Recent technical events",
         "Up to 200 timestamps and fixed event codes. No free-form messages, typed content, names, paths, "
         "credentials, or sensor values."},
        {SupportEvidenceKind::secureSuiteDiagnostic, includeSecureSuite_, &SupportCenterView::setIncludeSecureSuite,
         "Secure Suite diagnostic", "Signatures, service versions, trust state and error categories. No credentials or file contents."},
        {SupportEvidenceKind::hardwareQualificationAttempt, includeQualification_,
         &SupportCenterView::setIncludeQualification, "Hardware qualification attempt",
         "Time-bounded sensor qualification evidence, even when interrupted or failed."},
    }};
    std::vector<Node> content;
    for (std::size_t index = 0; index < options.size(); ++index) {
        const auto& option = options[index];
        // An unavailable row is disabled but keeps its value, so a switch can show as on and
        // locked; createPackage() then finds no document and skips it.
        bool available = isAvailable(option.kind);
        Node titleRow = ui::HStack({ui::Text(localizedString(option.title)).font("subheadline").set("fontWeight", "semibold")})
                            .set("alignment", "center");
        if (!available) titleRow.add(ui::Text(localizedString("Unavailable")).font("caption2").foreground("secondary"));
        // The spare width goes to the spacer, so that the tag stays beside the title.
        titleRow.add(ui::Spacer());
        // Copied out because the options array is local to this call, while the toggle's callback
        // runs after the card has been returned.
        auto set = option.set;
        Node toggle = ui::Toggle(localizedString(option.title), option.isOn, [self, set](bool on) { (self->*set)(on); });
        toggle.add(supportLeadingStack({std::move(titleRow), supportCaption(option.detail)}, 3));
        toggle.id(kEvidenceIdentifiers[index]).disabled(!available);
        content.push_back(std::move(toggle));
    }
    content.push_back(supportCaption("Not included: telemetry history, mission history, MQTT host/topics, file paths, "
                              "keystrokes, pointer positions, camera, microphone, or Apple Intelligence transcript."));
    return stepCard("3. Review diagnostic evidence", "checkmark.shield", std::move(content));
}

Node SupportCenterView::approvalCard() const {
    auto* self = const_cast<SupportCenterView*>(this);
    // The one switch that can give consent. It reads consented_ on each drawing, so it shows as
    // off again after an edit above has withdrawn the agreement.
    Node toggle = ui::Toggle(localizedString("I agree to create a local package with the selected data"), consented_,
                             [self](bool on) { self->setConsented(on); });
    toggle.add(supportLeadingStack({ui::Text(localizedString("I agree to create a local package with the selected data")),
                             supportCaption("Creating the file does not upload or email it. You remain in control of the "
                                     "final send action.")},
                            3));
    toggle.id("support.consent");
    return stepCard("4. Your approval", "hand.raised", {std::move(toggle)});
}

Node SupportCenterView::actionsArea() const {
    auto* self = const_cast<SupportCenterView*>(this);
    Node save = ui::Button(localizedString("Save support package…"), [self] { self->createPackage(); });
    // This is where the consent, length and evidence rules take effect: createPackage() is reached
    // from the window only through this button.
    save.set("style", "borderedProminent").id("support.export").disabled(!canCreatePackage());
    Node row = ui::HStack({std::move(save)}).set("alignment", "center");
    if (exportedURL_) {
        // The callbacks keep their own copy of the path, so they act on the file that was current
        // when the buttons were drawn.
        auto file = *exportedURL_;
        row.add(ui::Button(localizedString("Compose email with package"), [self, file] { self->composeEmail(file); })
                    .set("style", "bordered")
                    .id("support.compose"));
        row.add(ui::Button(localizedString("Show in Finder"), [self, file] { self->revealInFinder(file); })
                    .set("style", "link")
                    .id("support.reveal"));
    }
    row.add(ui::Spacer());
    row.add(ui::Text(environment_.supportEmailAddress).font("caption").set("monospaced", "true").foreground("secondary"));

    Node area = supportLeadingStack({std::move(row)}, 10);
    // The identifier given to this label is the scroll target named in body(); the two must stay
    // the same.
    if (const auto& error = errorMessage_.value()) {
        area.add(ui::Label(*error, "exclamationmark.triangle.fill").font("caption").foreground("orange").id("support.error"));
    }

    // The save panel, shown while a package waits for its destination.
    Node exporter = ui::Container(NodeKind::sheet, localizedString("Save"), {});
    exporter.isPresented = isExporting_;
    exporter.set("presentation", "fileExporter")
        .set("contentType", std::string(uniformTypeIdentifier(ExportContentType::json)))
        .set("defaultFilename", kPackageFileName)
        .id("support.exporter");
    exporter.onChange = [self](const std::string& destination) { self->saveDocument(destination); };
    exporter.onDismiss = [self] { self->cancelExport(); };
    area.add(std::move(exporter));
    return area;
}

Node SupportCenterView::body() const {
    Node column = supportLeadingStack({header(), targetCard(), triageCard(), evidenceCard(), approvalCard(), actionsArea()}, 22);
    column.set("padding", "28").set("maxWidth", "900").set("frameAlignment", "leading");
    Node scroll = ui::Container(NodeKind::scroll, {}, {std::move(column)});
    scroll.set("showsIndicators", "true")
        .set("minWidth", "700")
        .set("minHeight", "650")
        .set("navigationTitle", localizedString("Zolvat Support"));
    // The actions stand at the end of a long page: what failed is brought into view beside them.
    const std::optional<std::string>& error = errorMessage_.value();
    // Compared with the error of the previous drawing, so a redraw for another reason does not
    // pull the page down again while the person is scrolling.
    if (error && error != errorBroughtIntoView_) scroll.set("scrollTo", "support.error").set("scrollAnchor", "bottom");
    // Stored even when there is no error. If "A" is shown, cleared with a drawing in between, and
    // then fails again with the same text, the page scrolls a second time; "A" on two drawings in
    // a row scrolls once.
    errorBroughtIntoView_ = error;
    return scroll;
}

}  // namespace zolvat
