/*
 * Carries a mission draft from typed request to armed sentinel. The language model turns the
 * request into an intent, the user's choice of process, file, transfer folder or signal becomes an
 * exact target, a plan preparer combines the two into a draft, and the controller arms the clauses
 * it is handed. Edits to the target or the action discard the prepared draft together with the
 * approvals given for it, so a review has to be repeated after such a change. Interpretation,
 * arming and process termination notices finish later on the main loop and reach the model through
 * a weak handle, which has expired once the model is destroyed. Failures end as a message for the
 * user and a cleared busy flag or draft.
 */
#include "app/sentinel/MissionSentinelDraftModel.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "app/ZolvatController.hpp"
#include "app/sentinel/SentinelArmingError.hpp"
#include "base/Duration.hpp"
#include "base/ASCII.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/MainLoop.hpp"
#include "base/Unicode.hpp"
#include "core/sentinel/SentinelAdapterAdmissionPolicy.hpp"
#include "core/sentinel/SentinelAdapterDescriptor.hpp"
#include "core/sentinel/SentinelPlanPreparer.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

namespace {

// A decimal integer that fits 64 signed bits: an optional sign, digits, nothing else.
std::optional<std::int64_t> decimalInteger(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars takes a leading minus but no plus, so the sign is stripped here and only a
    // minus is put back: "+42" is parsed as "42" and "-7" as "-7". A second sign, as in "+-7",
    // fails the digit check below.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    // The sign goes in with the digits, so the lowest 64-bit value parses although its magnitude
    // alone would not fit. 9223372036854775808 is one past the highest value; it reports an error
    // and yields nullopt.
    auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

// Text that is not valid UTF-8 fails at the decoding step. The length is counted in characters,
// and each decoded scalar must also be a hex digit, so 64 characters of other text do not pass.
bool isHexDigest(const std::string& text) {
    auto scalars = Unicode::decodeUTF8(text);
    return scalars && Unicode::characterCount(text) == 64 && std::all_of(scalars->begin(), scalars->end(), Unicode::isHexDigit);
}

// Only the Admitted alternative counts; whatever else the policy returns is treated as a refusal.
// The callers turn a refusal into an error message and prepare no draft.
bool isAdmitted(const SentinelAdapterDescriptor& adapter, const SentinelCondition& condition) {
    return std::holds_alternative<SentinelAdapterAdmission::Admitted>(
        SentinelAdapterAdmissionPolicy::admit(adapter, condition).value);
}

}  // namespace

// self_ owns a small cell holding this object's address, and deferred work keeps only weak
// references to it. The cell goes away with the model, so a late callback finds nothing to lock
// instead of a dangling pointer. The stored address also means the object has to stay where it was
// constructed.
MissionSentinelDraftModel::MissionSentinelDraftModel(MissionSentinelDraftEnvironment environment)
    : environment_(environment), self_(std::make_shared<MissionSentinelDraftModel*>(this)) {}

// The workspace holds the termination observer by registration, so it has to be removed explicitly
// here; destroying the stored token is not relied on to do it.
MissionSentinelDraftModel::~MissionSentinelDraftModel() { stopObservingTerminations(); }

// ---- Rules ----

bool MissionSentinelDraftModel::isTransferItemValid(const SentinelTransferItemDraft& item) {
    // Surrounding whitespace is ignored in all three fields, and prepareTransferReview trims the
    // same way, so what passes here is what gets bound. A byte count of 0 is accepted, a negative
    // one is not.
    if (Unicode::trimmingWhitespacesAndNewlines(item.relativePath).empty()) return false;
    auto count = decimalInteger(Unicode::trimmingWhitespacesAndNewlines(item.expectedByteCount));
    if (!count || *count < 0) return false;
    return isHexDigest(Unicode::trimmingWhitespacesAndNewlines(item.expectedSHA256));
}

// Rethrowing is how the type behind an exception_ptr is found. A SentinelArmingError supplies its
// own text; a null pointer or any other exception falls through to the general message.
std::string MissionSentinelDraftModel::armingErrorMessage(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SentinelArmingError& refusal) {
        return refusal.userMessage();
    } catch (...) {
    }
    return localizedString("The mission could not be armed safely.");
}

bool MissionSentinelDraftModel::isModelAvailable() const {
    // Read each time: the model can become ready or go away while the draft is open.
    return environment_.languageModel.availability().isAvailable;
}

std::string MissionSentinelDraftModel::modelAvailabilityLabel() const {
    // Availability is read once, so the flag and the reason tested below come from the same
    // answer. Reasons without their own case share the "not ready" text.
    platform::LanguageModelAvailability availability = environment_.languageModel.availability();
    if (availability.isAvailable) return localizedString("On-device model ready");
    switch (availability.reason) {
        case platform::LanguageModelUnavailableReason::deviceNotEligible: return localizedString("Mac not eligible");
        case platform::LanguageModelUnavailableReason::appleIntelligenceNotEnabled:
            return localizedString("Apple Intelligence off");
        default: break;
    }
    return localizedString("Model not ready");
}

std::string MissionSentinelDraftModel::modelAvailabilityExplanation() const {
    platform::LanguageModelAvailability availability = environment_.languageModel.availability();
    return availability.isAvailable ? std::string() : availability.explanation;
}

// A request of only whitespace counts as empty. The busy flag keeps a second interpretation from
// starting while one is running.
bool MissionSentinelDraftModel::canInterpret() const {
    return !Unicode::trimmingWhitespacesAndNewlines(request_).empty() && !isInterpreting_ && isModelAvailable();
}

bool MissionSentinelDraftModel::isTransferManifestReady() const {
    return !transferItems_.empty() && std::all_of(transferItems_.begin(), transferItems_.end(), isTransferItemValid);
}

// An action that isSensitive reports needs its own approval on top of the general authorization;
// for other actions the second flag is not consulted. An active mission or a pending system action
// in the controller blocks arming whatever the state of the draft.
bool MissionSentinelDraftModel::canArm(SentinelAction action) const {
    const ZolvatController& controller = environment_.controller;
    return reviewedAuthorization_ && (!isSensitive(action) || approvedSensitiveAction_) && !isArming_ &&
           !controller.activeMission() && !controller.hasPendingSystemAction();
}

// ---- Request and interpretation ----

void MissionSentinelDraftModel::setRequest(std::string text) {
    // The limit is in characters, not bytes, so accented or non-Latin text gets the same allowance
    // as ASCII.
    if (Unicode::characterCount(text) > kMaximumRequestCharacters) {
        text = Unicode::prefixCharacters(text, kMaximumRequestCharacters);
    }
    request_ = std::move(text);
}

void MissionSentinelDraftModel::interpretRequest() {
    if (!canInterpret()) return;
    // The trimmed text is copied into the posted work, so edits made while the model is running do
    // not change what is being interpreted.
    std::string text = Unicode::trimmingWhitespacesAndNewlines(request_);
    // Set before posting, so canInterpret() already refuses another call while the work waits in
    // the loop. Both completion callbacks clear it.
    isInterpreting_ = true;
    errorMessage_.reset();
    intent_.reset();
    preparedDraft_.reset();
    std::weak_ptr<MissionSentinelDraftModel*> weak = self_;
    environment_.mainLoop.post([weak, text] {
        auto alive = weak.lock();
        if (!alive) return;
        MissionSentinelDraftModel& draft = **alive;
        draft.planner_.interpret(
            draft.environment_.languageModel, text,
            [weak](SentinelPlanningIntent result) {
                // The model's answer may arrive after the draft is gone, so the handle is locked
                // again here; the lock taken by the posted step does not extend to this callback.
                auto alive = weak.lock();
                if (!alive) return;
                MissionSentinelDraftModel& draft = **alive;
                draft.intent_ = result;
                // Assigned directly, since resetTargetSelection on the next step discards any
                // prepared review anyway. The user can still change the action afterwards.
                draft.selectedCompletionAction_ = result.requestedAction;
                draft.resetTargetSelection(result.conditionFamily);
                draft.isInterpreting_ = false;
            },
            [weak](std::exception_ptr) {
                auto alive = weak.lock();
                if (!alive) return;
                MissionSentinelDraftModel& draft = **alive;
                // The earlier intent was cleared when interpretation began, so after a failure
                // there is none to prepare from, only this message.
                draft.errorMessage_ =
                    localizedString("The local model could not create a draft. No mission was armed.");
                draft.isInterpreting_ = false;
            });
    });
}

void MissionSentinelDraftModel::setSelectedCompletionAction(SentinelAction action) {
    // Choosing the same action again keeps the prepared draft and its approvals; only a real
    // change costs the user the review.
    if (action == selectedCompletionAction_) return;
    selectedCompletionAction_ = action;
    discardPreparedReview();
}

// Clears the choices of every family, not just the given one, so nothing picked for an earlier
// intent can enter the new one. The family only decides about running applications: for
// processExit they are listed and watched, for any other an existing watch is stopped.
void MissionSentinelDraftModel::resetTargetSelection(SentinelConditionFamily family) {
    selectedProcessID_.reset();
    processFilter_.clear();
    selectedFileURL_.reset();
    selectedTransferDirectoryURL_.reset();
    transferItems_ = {SentinelTransferItemDraft{}};
    acceptsHashOnlyTransferContract_ = false;
    shortcutSignalIdentifier_.clear();
    shortcutExpectedValue_.clear();
    discardPreparedReview();
    if (family == SentinelConditionFamily::processExit) {
        refreshRunningApplications();
    } else {
        stopObservingTerminations();
    }
}

// The draft and both approvals go together, because an approval given for one draft must not carry
// over to the next.
void MissionSentinelDraftModel::discardPreparedReview() {
    preparedDraft_.reset();
    reviewedAuthorization_ = false;
    approvedSensitiveAction_ = false;
}

void MissionSentinelDraftModel::handleFileImport(const ImportResult& result) {
    isSelectingFile_ = false;
    takeChosenLocation(result, selectedFileURL_,
                       localizedString("The file could not be selected. No mission was armed."));
}

void MissionSentinelDraftModel::handleDestinationImport(const ImportResult& result) {
    isSelectingTransferDirectory_ = false;
    takeChosenLocation(result, selectedTransferDirectoryURL_,
                       localizedString("The destination folder could not be selected. No mission was armed."));
}

void MissionSentinelDraftModel::takeChosenLocation(const ImportResult& result,
                                                   std::optional<std::filesystem::path>& location,
                                                   std::string failureMessage) {
    if (const auto* chosen = std::get_if<std::vector<std::filesystem::path>>(&result)) {
        // Only the first path is used. A successful result with no paths clears the location,
        // unlike a failed one.
        location = chosen->empty() ? std::nullopt : std::optional(chosen->front());
        discardPreparedReview();
    } else {
        // A failed choice keeps the earlier location and the prepared draft.
        errorMessage_ = std::move(failureMessage);
    }
}

// ---- Exact target ----

void MissionSentinelDraftModel::setSelectedProcessID(std::optional<std::int32_t> processID) {
    if (processID == selectedProcessID_) return;
    selectedProcessID_ = processID;
    discardPreparedReview();
    // What was said of the earlier choice (it ended, it could not be armed) is not this one's.
    errorMessage_.reset();
}

void MissionSentinelDraftModel::observeTerminations(const std::vector<SentinelRunningAppChoice>& choices) {
    // One observer is held at a time, so the previous registration is removed before a new one
    // replaces its token. With no choices to watch, none is left in place.
    stopObservingTerminations();
    if (choices.empty()) return;
    std::vector<std::int32_t> processIdentifiers;
    for (const auto& choice : choices) processIdentifiers.push_back(choice.id);
    std::weak_ptr<MissionSentinelDraftModel*> weak = self_;
    MainLoop& loop = environment_.mainLoop;
    // The notice comes on the workspace's thread; the list is the main loop's.
    terminationObserver_ = environment_.workspace.addProcessTerminationObserver(
        std::move(processIdentifiers), [weak, &loop](const platform::RunningApplication& ended) {
            // The handle is locked inside the posted step, not on the workspace's thread, so the
            // list and the selection are touched on the main loop alone. The loop is captured by
            // reference and must outlive the registration.
            loop.post([weak, ended] {
                if (auto alive = weak.lock()) (*alive)->dropEndedChoice(ended);
            });
        });
}

void MissionSentinelDraftModel::dropEndedChoice(const platform::RunningApplication& ended) {
    const auto isEnded = [&](const SentinelRunningAppChoice& choice) {
        // Process identifiers are reused, so the start time must agree as well when the notice has
        // one. If 812 started at 10:00 has ended and the list now shows 812 started at 10:05, the
        // newer row stays. Without a launch date the identifier alone decides.
        return choice.id == ended.processIdentifier && (!ended.launchDate || choice.startedAt == *ended.launchDate);
    };
    const auto& apps = runningApps_.value();
    // Worked out before the rows are erased, since afterwards the chosen row could no longer be
    // found. With nothing selected the comparison is false for each row.
    const bool chosenEnded = std::any_of(apps.begin(), apps.end(), [&](const SentinelRunningAppChoice& choice) {
        return isEnded(choice) && choice.id == selectedProcessID_;
    });
    runningApps_.modify([&](std::vector<SentinelRunningAppChoice>& choices) { std::erase_if(choices, isEnded); });
    if (!chosenEnded) return;
    // A review of a process that is gone would arm a mission that fails at once.
    selectedProcessID_.reset();
    discardPreparedReview();
    errorMessage_ = localizedString("The chosen application has ended. Choose another one to watch.");
}

void MissionSentinelDraftModel::stopObservingTerminations() {
    // Calling this with no observer registered does nothing, so callers need not check first.
    if (!terminationObserver_) return;
    environment_.workspace.removeObserver(*terminationObserver_);
    terminationObserver_.reset();
}

void MissionSentinelDraftModel::refreshRunningApplications() {
    std::vector<SentinelRunningAppChoice> choices;
    for (const auto& app : environment_.workspace.runningApplications()) {
        // A process needs both a path and a start time to be listed, because prepareProcessReview
        // builds the identity to watch from them.
        if (app.isTerminated || !app.executablePath || !app.launchDate) continue;
        std::filesystem::path executable(*app.executablePath);
        // Without a localized name the file name minus its extension stands in:
        // /opt/tools/indexer.bin is listed as "indexer".
        std::string name = app.localizedName ? *app.localizedName : executable.stem().string();
        choices.push_back({app.processIdentifier, std::move(name), executable, *app.launchDate, app.ownerName.value_or(""),
                           app.commandLine.value_or(""), app.isOwnedByCurrentUser});
    }
    // The current user's processes come first, then names in localized order. The sort is stable,
    // so rows with equal names keep the order the workspace gave them.
    std::stable_sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) {
        if (a.isOwnedByCurrentUser != b.isOwnedByCurrentUser) return a.isOwnedByCurrentUser;
        return Unicode::localizedStandardCompare(a.name, b.name) < 0;
    });
    // The rows alone are watched, each by one descriptor, and only while the chooser shows them.
    observeTerminations(choices);
    // Has to follow the observation above, which reads the identifiers from the list before it is
    // moved away.
    runningApps_ = std::move(choices);
}

// Each word of the filter must occur somewhere, but different words may match different fields:
// "edit 41" finds a process named Editor with identifier 1041. An empty or blank filter has no
// words and matches every choice.
bool MissionSentinelDraftModel::matchesProcessFilter(const SentinelRunningAppChoice& choice, std::string_view filter) {
    std::istringstream words{std::string(filter)};
    for (std::string word; words >> word;) {
        const bool found = Unicode::localizedCaseInsensitiveContains(choice.name, word) ||
                           Unicode::localizedCaseInsensitiveContains(std::to_string(choice.id), word) ||
                           Unicode::localizedCaseInsensitiveContains(choice.owner, word) ||
                           Unicode::localizedCaseInsensitiveContains(choice.commandLine, word);
        if (!found) return false;
    }
    return true;
}

std::vector<SentinelRunningAppChoice> MissionSentinelDraftModel::shownRunningApps() const {
    std::vector<SentinelRunningAppChoice> shown;
    for (const auto& choice : runningApps_.value()) {
        // The selected process is shown even when the filter excludes it, so typing in the filter
        // cannot hide what the review is bound to.
        if (choice.id == selectedProcessID_ || matchesProcessFilter(choice, processFilter_)) shown.push_back(choice);
    }
    return shown;
}

void MissionSentinelDraftModel::prepareProcessReview(const SentinelPlanningIntent& intent) {
    if (!selectedProcessID_) return;
    const auto& apps = runningApps_.value();
    auto chosen = std::find_if(apps.begin(), apps.end(),
                               [&](const SentinelRunningAppChoice& app) { return app.id == *selectedProcessID_; });
    // The selection can name a process that a later refresh no longer lists. Nothing is prepared
    // then, and an existing draft is left as it was.
    if (chosen == apps.end()) return;
    // Identifier, executable and start time together name one run of one program;
    // goneTargetMessage compares the same three before arming.
    SentinelProcessIdentity identity{chosen->id, URL::fileURLWithPath(chosen->executableURL.string()), chosen->startedAt,
                                     SentinelProcessCompletionRequirement::terminationObserved};
    prepareReview(intent, SentinelResolvedTarget{SentinelResolvedTarget::Process{identity}});
}

void MissionSentinelDraftModel::prepareFileReview(const SentinelPlanningIntent& intent) {
    if (!selectedFileURL_) return;
    SentinelFileCondition file = SentinelFileCondition::make(URL::fileURLWithPath(selectedFileURL_->string()),
                                                             kFileQuietPeriodSeconds, std::nullopt, std::nullopt);
    prepareReview(intent, SentinelResolvedTarget{SentinelResolvedTarget::File{file}});
}

void MissionSentinelDraftModel::prepareTransferReview(const SentinelPlanningIntent& intent) {
    if (!selectedTransferDirectoryURL_ || !isTransferManifestReady()) return;
    std::vector<SentinelTransferItem> items;
    for (const auto& row : transferItems_) {
        // The byte count can be dereferenced because isTransferManifestReady() has just parsed the
        // same trimmed text in every row. The digest is lowercased, so "AB12…" and "ab12…" give
        // the same condition.
        items.push_back({Unicode::trimmingWhitespacesAndNewlines(row.relativePath),
                         *decimalInteger(Unicode::trimmingWhitespacesAndNewlines(row.expectedByteCount)),
                         asciiLowercased(Unicode::trimmingWhitespacesAndNewlines(row.expectedSHA256))});
    }
    SentinelTransferCondition transfer{URL::fileURLWithPath(selectedTransferDirectoryURL_->string()), std::move(items),
                                       false};
    // The admission check works on a copy of the transfer, which is still needed whole for the
    // target below.
    if (!isAdmitted(SentinelBuiltInConnector::filesystemTransferAdapter(),
                    SentinelCondition{SentinelCondition::TransferComplete{transfer}})) {
        return refuseReview(localizedString("The filesystem transfer adapter was not admitted. No mission was armed."));
    }
    prepareReview(intent, SentinelResolvedTarget{SentinelResolvedTarget::Transfer{std::move(transfer)}});
}

void MissionSentinelDraftModel::prepareShortcutSignalReview(const SentinelPlanningIntent& intent) {
    // Exactly as typed: case and surrounding spaces are the user's, and validation judges them.
    SentinelExternalSignal signal{std::string(SentinelBuiltInConnector::shortcutConnectorIdentifier),
                                  shortcutSignalIdentifier_, shortcutExpectedValue_};
    // Admission is asked before the target is built; a refusal drops any earlier draft and leaves
    // a message instead.
    if (!isAdmitted(SentinelBuiltInConnector::shortcutsAdapter(),
                    SentinelCondition{SentinelCondition::ExternalSignal{signal}})) {
        return refuseReview(localizedString("The Shortcuts signal adapter was not admitted. No mission was armed."));
    }
    prepareReview(intent, SentinelResolvedTarget{SentinelResolvedTarget::ExternalSignal{std::move(signal)}});
}

void MissionSentinelDraftModel::prepareReview(const SentinelPlanningIntent& intent, const SentinelResolvedTarget& target) {
    SentinelPlanningIntent reviewed = intent;
    // The action now selected replaces the one the language model proposed, so the draft carries
    // the user's choice. The intent passed in stays unchanged.
    reviewed.requestedAction = selectedCompletionAction_;
    try {
        preparedDraft_ = SentinelPlanPreparer::prepare(reviewed, target);
    } catch (const std::exception&) {
        // When preparation throws, preparedDraft_ has not been assigned and would still hold the
        // previous draft, so refuseReview clears it.
        return refuseReview(localizedString("The exact target did not pass validation. No mission was armed."));
    }
    // Even when an identical draft is prepared again, both approvals start over, and an error from
    // an earlier attempt is removed.
    reviewedAuthorization_ = false;
    approvedSensitiveAction_ = false;
    errorMessage_.reset();
}

void MissionSentinelDraftModel::refuseReview(std::string message) {
    preparedDraft_.reset();
    errorMessage_ = std::move(message);
}

void MissionSentinelDraftModel::addTransferItem() {
    transferItems_.push_back(SentinelTransferItemDraft{});
    discardPreparedReview();
}

void MissionSentinelDraftModel::removeTransferItem(const SentinelTransferItemDraft& item) {
    std::erase_if(transferItems_, [&](const SentinelTransferItemDraft& row) { return row.id == item.id; });
    discardPreparedReview();
}

// Rows are matched by id, so a row can change in all its fields and keep its place. An id that
// matches no row changes none, though the review is still discarded.
void MissionSentinelDraftModel::updateTransferItem(const SentinelTransferItemDraft& item) {
    for (auto& row : transferItems_) {
        if (row.id == item.id) row = item;
    }
    discardPreparedReview();
}

void MissionSentinelDraftModel::setShortcutSignalIdentifier(std::string text) {
    // This limit is in UTF-8 bytes, unlike the request's limit in characters: "é" as one code
    // point uses two of the allowed bytes.
    shortcutSignalIdentifier_ = Unicode::prefixWithinUTF8Bytes(text, kSignalIdentifierMaximumBytes);
    discardPreparedReview();
}

void MissionSentinelDraftModel::setShortcutExpectedValue(std::string text) {
    shortcutExpectedValue_ = Unicode::prefixWithinUTF8Bytes(text, kSignalValueMaximumBytes);
    discardPreparedReview();
}

// ---- Arming ----

void MissionSentinelDraftModel::setSelectedDurationHours(std::int64_t hours) {
    if (hours == selectedDurationHours_) return;
    selectedDurationHours_ = hours;
    // The duration is handed to the controller separately and is not part of the prepared draft,
    // so the draft stays. Only the general authorization is asked for again; the approval of a
    // sensitive action remains.
    reviewedAuthorization_ = false;
}

// Returns the message for the first clause whose target is missing, or nullopt when none is.
// Process, file and folder targets are looked up; clauses of other kinds, such as an external
// signal, pass without a check.
std::optional<std::string> MissionSentinelDraftModel::goneTargetMessage(
    const std::vector<SentinelConditionClause>& conditions) const {
    for (const auto& clause : conditions) {
        if (const auto* process = std::get_if<SentinelCondition::ProcessExited>(&clause.condition.value)) {
            const SentinelProcessIdentity& identity = process->identity;
            const auto running = environment_.workspace.runningApplications();
            // All three parts of the identity must match, so another process that has taken over
            // the identifier does not count. An application without a launch date never equals the
            // recorded start time.
            const bool listed = std::any_of(running.begin(), running.end(), [&](const platform::RunningApplication& app) {
                return app.processIdentifier == identity.processIdentifier && !app.isTerminated && app.executablePath &&
                       URL::fileURLWithPath(*app.executablePath) == identity.executableURL &&
                       app.launchDate == identity.startedAt;
            });
            if (!listed) return localizedString("The chosen application is no longer running. No mission was armed.");
        } else if (const auto* file = std::get_if<SentinelCondition::FileStable>(&clause.condition.value)) {
            std::error_code error;
            auto path = file->file.fileURL.filePath();
            // symlink_status does not follow links, so a symbolic link now standing at the path
            // counts as gone. The folder check below does follow them. Both use an error_code, so
            // an unreadable path gives the message rather than an exception.
            if (!path || !std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, error))) {
                return localizedString("The chosen file is no longer there. No mission was armed.");
            }
        } else if (const auto* transfer = std::get_if<SentinelCondition::TransferComplete>(&clause.condition.value)) {
            std::error_code error;
            auto path = transfer->transfer.destinationDirectory.filePath();
            if (!path || !std::filesystem::is_directory(*path, error)) {
                return localizedString("The chosen destination folder is no longer there. No mission was armed.");
            }
        }
    }
    return std::nullopt;
}

void MissionSentinelDraftModel::arm(std::string title, std::vector<SentinelConditionClause> conditions,
                                    SentinelAction action) {
    // A target that went away since its review would arm a mission that fails at once.
    if (auto gone = goneTargetMessage(conditions)) {
        errorMessage_ = std::move(gone);
        return;
    }
    // Set before the work is posted, so canArm() is already false while arming waits in the loop
    // or runs in the controller.
    isArming_ = true;
    errorMessage_.reset();
    std::weak_ptr<MissionSentinelDraftModel*> weak = self_;
    environment_.mainLoop.post([weak, title = std::move(title), conditions = std::move(conditions), action] {
        auto alive = weak.lock();
        if (!alive) return;
        MissionSentinelDraftModel& draft = **alive;
        const Seconds duration = Hours(draft.selectedDurationHours_);
        draft.environment_.controller.armSentinel(
            title, conditions, action, draft.approvedSensitiveAction_, duration, [weak](std::exception_ptr error) {
                auto alive = weak.lock();
                if (!alive) return;
                MissionSentinelDraftModel& draft = **alive;
                // A null error means the controller armed the mission, and no message is shown.
                // The flag is cleared in both cases, so a failed attempt can be repeated.
                if (error) draft.errorMessage_ = armingErrorMessage(error);
                draft.isArming_ = false;
            });
    });
}

}  // namespace zolvat
