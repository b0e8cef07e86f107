/*
 * Builds the card on which a user describes a mission, checks the drafted intent, binds it to an
 * exact target and arms it. body() turns the state of MissionSentinelDraftModel into a node tree:
 * an intent brings in draftReview, and a prepared draft brings in finalAuthorizationSection below
 * it. Controls write back to the model through callbacks that hold its raw pointer, so they must
 * not run after the card is destroyed. The status of an armed mission comes from the controller's
 * session, which counts for the shown draft only when their conditions are equal.
 */
#include "app/sentinel/MissionSentinelDraftCard.hpp"

#include <charconv>
#include <cmath>

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

namespace {

// The options of the completion action picker, in the order shown. An action added to the
// enumeration needs an entry here as well as a label, or the user cannot pick it.
constexpr SentinelAction kAllActions[] = {SentinelAction::finishMission, SentinelAction::finishMissionAndNotify,
                                          SentinelAction::sleepSystem, SentinelAction::requestShutdown};

Node draftLeadingStack(std::vector<Node> children, double spacing) {
    return ui::VStack(std::move(children), spacing).set("alignment", "leading");
}

// Sets the attributes on the content node itself instead of wrapping it, so the padding that
// callers set on that node belongs to the panel.
Node roundedPanel(Node content, double cornerRadius, std::string fill) {
    content.set("background", "roundedRectangle(cornerRadius: " + ui::number(cornerRadius) + ", style: continuous)")
        .set("backgroundFill", std::move(fill));
    return content;
}

// The title is a localization key and is looked up here, while the value is shown as it comes.
// Callers pass user text or text that is already localized as the value; localizing the title
// beforehand would look it up twice.
Node labelledValue(const std::string& title, std::string value) {
    return ui::HStack({ui::Text(localizedString(title)).foreground("secondary"), ui::Text(std::move(value)), ui::Spacer()})
        .set("alignment", "firstTextBaseline");
}

// The title is a localization key, as in labelledValue. Note that `enabled` is inverted for the
// node, which stores whether it is disabled.
Node prominentButton(std::string title, std::function<void()> action, std::string identifier, bool enabled) {
    Node button = ui::Button(localizedString(title), std::move(action));
    button.set("style", "borderedProminent").id(std::move(identifier)).disabled(!enabled);
    return button;
}

// A folder path may end in a separator, and then it has no filename. "/Volumes/Backup/" is first
// reduced to "/Volumes/Backup", which gives "Backup"; without that step the row would show an
// empty name. The root "/" has no name and still gives an empty string.
std::string lastPathComponent(const std::filesystem::path& path) {
    std::filesystem::path trimmed = path;
    if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
    return trimmed.filename().string();
}

// A button that opens a chooser, followed by the chosen item's name once there is one.
Node chooserRow(const std::string& title, std::string shortcut, const std::string& help, std::string identifier,
                std::function<void()> open, const std::optional<std::filesystem::path>& chosen) {
    Node choose = ui::Button(localizedString(title), std::move(open));
    choose.set("keyboardShortcut", std::move(shortcut)).hint(localizedString(help)).id(std::move(identifier));
    Node row = ui::HStack({std::move(choose)}).set("alignment", "center");
    if (chosen) row.add(ui::Text(lastPathComponent(*chosen)).set("lineLimit", "1").foreground("secondary"));
    return row;
}

// The system's chooser of one item, shown while `presented` holds.
Node importer(const std::string& title, std::string contentTypes, bool presented, std::string identifier,
              std::function<void(const std::vector<std::filesystem::path>&)> chosen) {
    // The sheet node is built whether or not it is showing; isPresented alone decides that. One
    // handler serves both ends: a choice arrives as a list with one path and a dismissal as an
    // empty list, so the handler has to accept an empty list as "nothing chosen".
    Node sheet = ui::Container(NodeKind::sheet, localizedString(title), {});
    sheet.isPresented = presented;
    sheet.onChange = [chosen](const std::string& file) { chosen({file}); };
    sheet.onDismiss = [chosen] { chosen({}); };
    sheet.set("presentation", "fileImporter")
        .set("allowedContentTypes", std::move(contentTypes))
        .set("allowsMultipleSelection", "false")
        .id(std::move(identifier));
    return sheet;
}

}  // namespace

MissionSentinelDraftCard::MissionSentinelDraftCard(MissionSentinelDraftCardEnvironment environment)
    : controller_(environment.controller), model_(std::make_unique<MissionSentinelDraftModel>(environment)) {}

MissionSentinelDraftCard::~MissionSentinelDraftCard() = default;

// ---- Texts ----

std::string MissionSentinelDraftCard::completionActionLabel(SentinelAction action) {
    // The switch has no default, so a compiler can warn here when an action is added without a
    // label. The return below it is reached only by a value outside the listed cases.
    switch (action) {
        case SentinelAction::finishMission: return localizedString("Finish mission");
        case SentinelAction::finishMissionAndNotify: return localizedString("Finish & notify");
        case SentinelAction::sleepSystem: return localizedString("Sleep requested");
        case SentinelAction::requestShutdown: return localizedString("Shutdown requested");
    }
    return {};
}

// Describes what a family will demand while there is only an intent, before a target is chosen.
// evidenceSourceDescription does the related job for the clauses of a prepared draft.
std::string MissionSentinelDraftCard::requiredEvidenceSummary(SentinelConditionFamily family) {
    switch (family) {
        case SentinelConditionFamily::processExit:
            return localizedString("Bound process termination or trusted exit status");
        case SentinelConditionFamily::fileStable:
            return localizedString("Two stable file reads, with optional size and SHA-256");
        case SentinelConditionFamily::transferManifest:
            return localizedString("Manifest, exact file sizes, and SHA-256 content digests");
        case SentinelConditionFamily::externalSignal:
            return localizedString("Allowlisted Shortcut, MQTT, MCP, or app connector signal");
    }
    return {};
}

std::string MissionSentinelDraftCard::evidenceSourceDescription(const std::vector<SentinelConditionClause>& conditions) {
    // Must come first, since front() on an empty vector is undefined. After it the first clause
    // alone decides the text, so this wording is right only for drafts whose clauses share one
    // family.
    if (conditions.empty()) return localizedString("None");
    switch (conditions.front().condition.family()) {
        case SentinelConditionFamily::processExit:
            return localizedString("Exact NSWorkspace launch identity and termination event");
        case SentinelConditionFamily::fileStable:
            return localizedString("Two direct filesystem reads at least 30 seconds apart");
        case SentinelConditionFamily::transferManifest:
            return localizedString("Direct manifest size and SHA-256 verification");
        case SentinelConditionFamily::externalSignal:
            return localizedString("Zolvat Shortcuts action with exact identifier and value");
    }
    return localizedString("None");
}

// Tells the user what file access the mission keeps, by the same first-clause rule as
// evidenceSourceDescription. The two texts stand next to each other in the final authorization and
// have to be changed together when a family changes how it gathers evidence.
std::string MissionSentinelDraftCard::retainedAccessDescription(const std::vector<SentinelConditionClause>& conditions) {
    if (conditions.empty()) return localizedString("None");
    switch (conditions.front().condition.family()) {
        case SentinelConditionFamily::processExit:
        case SentinelConditionFamily::externalSignal: return localizedString("No file access");
        case SentinelConditionFamily::fileStable:
            return localizedString("Selected file only, while this mission is active");
        case SentinelConditionFamily::transferManifest:
            return localizedString("Selected destination folder only, while this mission is active");
    }
    return localizedString("None");
}

// A session without a receipt is still running; once there is a receipt, its outcome decides the
// text.
std::string MissionSentinelDraftCard::sentinelStatusText(const SentinelMonitoringSession& session) {
    if (!session.receipt()) return localizedString("Monitoring exact authorized evidence");
    switch (session.receipt()->outcome) {
        case SentinelReceiptOutcome::verified: return localizedString("Verified completion receipt created");
        case SentinelReceiptOutcome::failed: return localizedString("Mission failed closed");
        case SentinelReceiptOutcome::expired: return localizedString("Authorization expired");
    }
    // An outcome outside the known cases reads as a failure, so it can never be shown as a
    // verified completion. sentinelStatusSign falls back in the same way.
    return localizedString("Mission failed closed");
}

// Returns the symbol name first and the colour second, which finalAuthorizationSection unpacks in
// that order. Its cases mirror sentinelStatusText, so a new outcome needs an entry in both or the
// words and the sign will disagree.
std::pair<std::string, std::string> MissionSentinelDraftCard::sentinelStatusSign(const SentinelMonitoringSession& session) {
    if (!session.receipt()) return {"waveform.path.ecg", "blue"};
    // Only a verified completion is drawn as a success; a failed or expired one says it did not finish.
    switch (session.receipt()->outcome) {
        case SentinelReceiptOutcome::verified: return {"checkmark.seal", "green"};
        case SentinelReceiptOutcome::failed: return {"xmark.seal", "red"};
        case SentinelReceiptOutcome::expired: return {"clock.badge.exclamationmark", "orange"};
    }
    return {"xmark.seal", "red"};
}

// ---- Body ----

Node MissionSentinelDraftCard::header() const {
    Node symbol = ui::Image("apple.intelligence").font("title").foreground("purple");
    // The symbol is decoration beside a title that already names the card, so assistive
    // technologies skip it.
    symbol.set("accessibilityHidden", "true");
    Node titles = draftLeadingStack(
        {ui::Text(localizedString("Mission Sentinel")).font("title2").set("fontWeight", "bold").id("missions.sentinel.title"),
         ui::Text(localizedString("Describe what must finish. Apple Intelligence creates a local, non-executable draft; "
                                  "Zolvat still requires deterministic proof."))
             .font("callout")
             .foreground("secondary")},
        4);
    // One colour name feeds both the badge's text and its fill. An available model gives "green"
    // for the text and "green.opacity(0.12)" for the capsule, so the two cannot drift apart.
    std::string colour = model_->isModelAvailable() ? "green" : "secondary";
    Node badge = ui::Text(model_->modelAvailabilityLabel()).font("caption").set("fontWeight", "semibold").foreground(colour);
    badge.set("padding", "horizontal 10, vertical 6")
        .set("background", "capsule(style: continuous)")
        .set("backgroundFill", colour + ".opacity(0.12)")
        .id("missions.sentinel.model-availability");
    return ui::HStack({std::move(symbol), std::move(titles), ui::Spacer(), std::move(badge)}, 14).set("alignment", "top");
}

Node MissionSentinelDraftCard::body() const {
    // A unique_ptr does not pass constness on to its target, so this const method can still give
    // the callbacks a pointer through which they change the model. They capture that pointer by
    // value and not `this`, and it stays the same for as long as the card owns the model.
    MissionSentinelDraftModel* model = model_.get();
    Node request = ui::TextField(localizedString("For example: Keep awake until this transfer manifest is verified, "
                                                 "then notify me."),
                                 model_->request(), [model](const std::string& text) { model->setRequest(text); });
    request.set("axis", "vertical").set("lineLimit", "2...5").set("style", "roundedBorder").id("missions.sentinel.request");
    request.action = [model] { model->interpretRequest(); };  // submitting the field

    // While a request is being interpreted the title is empty and a small progress indicator takes
    // the place of text and symbol. The identifier stays the same in both states, so the button
    // can be found throughout.
    Node interpret = ui::Button(model_->isInterpreting() ? std::string() : localizedString("Interpret locally"),
                                [model] { model->interpretRequest(); });
    if (model_->isInterpreting()) {
        interpret.add(ui::Progress({}, std::nullopt).set("controlSize", "small"));
    } else {
        interpret.symbol = "sparkles";
    }
    interpret.set("style", "borderedProminent").id("missions.sentinel.interpret").disabled(!model_->canInterpret());
    Node interpretRow =
        ui::HStack({std::move(interpret),
                    ui::Text(localizedString("Processed on this Mac \u00B7 not saved")).font("caption").foreground("secondary")},
                   10)
            .set("alignment", "center");

    Node column = draftLeadingStack({header(), std::move(request), std::move(interpretRow)}, 16);
    // A model the person provides says what is missing and how to add it.
    if (std::string explanation = model_->modelAvailabilityExplanation(); !explanation.empty()) {
        column.add(ui::Label(explanation, "info.circle")
                       .font("caption")
                       .foreground("secondary")
                       .id("missions.sentinel.model-explanation"));
    }
    // The error and the draft are checked independently. An error message therefore does not hide
    // an intent that the model still holds; both are then shown, the error above the draft.
    if (model_->errorMessage()) {
        column.add(ui::Label(*model_->errorMessage(), "exclamationmark.triangle.fill")
                       .font("caption")
                       .foreground("orange")
                       .id("missions.sentinel.error"));
    }
    if (model_->intent()) {
        column.add(ui::Divider());
        column.add(draftReview(*model_->intent()));
    }
    // Added in every state, even without a draft, because the sheets are controlled by flags in
    // the model. The buttons that ask for them sit deeper, in fileTarget and transferTarget.
    column.add(choosers());
    column.set("padding", "20");
    return roundedPanel(std::move(column), 18, "panel");
}

// Shows the intent's own words for mission and target, but takes the completion action from the
// model, where the user can change it. The sections then grow in order: target selection first,
// and the authorization once a draft has been prepared.
Node MissionSentinelDraftCard::draftReview(const SentinelPlanningIntent& intent) const {
    MissionSentinelDraftModel* model = model_.get();
    // Reads the model's selection and not intent.requestedAction, so the badge agrees with the
    // picker below after the user has chosen another action.
    Node badge = ui::Text(completionActionLabel(model_->selectedCompletionAction())).font("caption").set("fontWeight", "semibold");
    badge.set("padding", "horizontal 9, vertical 5")
        .set("background", "capsule(style: continuous)")
        .set("backgroundFill", "purple.opacity(0.12)");
    Node heading = ui::HStack({ui::Label(localizedString("Draft only"), "doc.badge.ellipsis").font("headline"),
                               ui::Spacer(), std::move(badge)});

    std::vector<Node> options;
    for (SentinelAction action : kAllActions) {
        // The visible label is localized, while the option's value is the action's fixed name. The
        // picker hands that name back and fromString turns it into the action again, so both
        // conversions have to agree on it.
        options.push_back(ui::Option(completionActionLabel(action), std::string(toString(action))));
    }
    Node picker = ui::Picker(localizedString("Completion action"), std::string(toString(model_->selectedCompletionAction())),
                             std::move(options), [model](const std::string& value) {
                                 // A value that names no action is ignored and the earlier
                                 // selection stays.
                                 if (auto action = fromString<SentinelAction>(value)) {
                                     model->setSelectedCompletionAction(*action);
                                 }
                             });
    picker.id("missions.sentinel.completion-action");

    Node target = exactTargetSection(intent);
    target.set("padding", "top 4");
    // Once the shown draft is armed, the status line under its authorization tells how it stands;
    // the words that it is not armed yet would contradict it.
    const bool shownDraftArmed = model_->preparedDraft() && sessionOf(*model_->preparedDraft()) != nullptr;
    Node review = draftLeadingStack(
        {std::move(heading), labelledValue("Mission", intent.title),
         labelledValue("Target mentioned", intent.targetDescription),
         labelledValue("Required evidence", requiredEvidenceSummary(intent.conditionFamily)), std::move(picker)},
        10);
    if (!shownDraftArmed) {
        review.add(ui::Label(localizedString("Nothing is armed yet. You must select the exact target, review the "
                                             "evidence contract, set an expiry, and separately approve sleep or "
                                             "shutdown."),
                             "hand.raised.fill")
                       .font("caption")
                       .foreground("secondary")
                       .id("missions.sentinel.not-armed"));
    }
    review.add(std::move(target));
    // Three states come out of this. With no prepared draft the note above stands alone; with one
    // that is not armed the note, the "Prepared for review" line and the authorization are all
    // shown; once it is armed the authorization remains without either note. A finished mission
    // still counts as armed here, because sessionOf does not look at the receipt.
    if (model_->preparedDraft()) {
        if (!shownDraftArmed) {
            review.add(ui::Label(localizedString("Prepared for review: ") + model_->preparedDraft()->title +
                                     localizedString(". It is not authorized, armed, or monitoring yet."),
                                 "checkmark.shield")
                           .font("caption")
                           .set("fontWeight", "semibold")
                           .foreground("green")
                           .id("missions.sentinel.prepared"));
        }
        Node authorization = finalAuthorizationSection(*model_->preparedDraft());
        authorization.set("padding", "12");
        review.add(roundedPanel(std::move(authorization), 12, "background.opacity(0.7)"));
    }
    review.set("padding", "14");
    return roundedPanel(std::move(review), 14, "purple.opacity(0.06)");
}

// The intent's evidence family picks exactly one of four editors. Each of them ends in a "Prepare
// review" button that passes the intent back to the model, which combines it with the target
// entered there.
Node MissionSentinelDraftCard::exactTargetSection(const SentinelPlanningIntent& intent) const {
    Node section = draftLeadingStack(
        {ui::Text(localizedString("Resolve the exact target")).font("subheadline").set("fontWeight", "semibold")}, 10);
    switch (intent.conditionFamily) {
        case SentinelConditionFamily::processExit: section.add(processTarget(intent)); break;
        case SentinelConditionFamily::fileStable: section.add(fileTarget(intent)); break;
        case SentinelConditionFamily::transferManifest: section.add(transferTarget(intent)); break;
        case SentinelConditionFamily::externalSignal: section.add(signalTarget(intent)); break;
    }
    return section;
}

// Joins what tells running programs apart and leaves out empty parts. Name "rsync", id 412, owner
// "root" and command line "rsync -a src dst" give "rsync · pid 412 · root · rsync -a src dst";
// without an owner or command line it ends after the pid.
std::string MissionSentinelDraftCard::processChoiceTitle(const SentinelRunningAppChoice& choice) {
    std::string title = localizedFormat("%@ \u00B7 pid %@", {choice.name, std::to_string(choice.id)});
    if (!choice.owner.empty()) title += " \u00B7 " + choice.owner;
    if (!choice.commandLine.empty()) {
        // Enough of the command line to tell two runs of one program apart, not so much that the
        // chooser outgrows its window.
        title += " \u00B7 " + Unicode::prefixCharacters(choice.commandLine, kShownCommandLineCharacters);
        // Counts in characters, the same unit as the cut above, so the ellipsis appears only when
        // something was really left out. A command line of exactly the permitted length is shown
        // whole and gets none.
        if (Unicode::characterCount(choice.commandLine) > kShownCommandLineCharacters) title += "\u2026";
    }
    return title;
}

Node MissionSentinelDraftCard::processTarget(const SentinelPlanningIntent& intent) const {
    MissionSentinelDraftModel* model = model_.get();
    // The first option carries an empty value, which stands for "nothing selected". It matches the
    // empty string the picker receives as its current value when the model has no selected
    // process.
    std::vector<Node> options{ui::Option(localizedString("Choose an application\u2026"), "")};
    for (const auto& app : model_->shownRunningApps()) {
        options.push_back(ui::Option(processChoiceTitle(app), std::to_string(app.id)));
    }
    Node filter = ui::TextField(localizedString("Filter by name, pid, owner or command line"), model_->processFilter(),
                                [model](const std::string& text) { model->setProcessFilter(text); });
    filter.set("style", "roundedBorder").id("missions.sentinel.process-filter");
    Node picker = ui::Picker(localizedString("Running application"),
                             model_->selectedProcessID() ? std::to_string(*model_->selectedProcessID()) : std::string(),
                             std::move(options), [model](const std::string& value) {
                                 std::int32_t id = 0;
                                 // The whole text has to be a number that fits 32 bits. "412"
                                 // selects process 412; the empty value of the first option,
                                 // "412x", where parsing stops before the end, and a number out of
                                 // range all clear the selection. Checking the error alone would
                                 // accept "412x" as 412.
                                 auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
                                 bool whole = error == std::errc() && end == value.data() + value.size();
                                 model->setSelectedProcessID(whole ? std::optional(id) : std::nullopt);
                             });
    picker.id("missions.sentinel.process-picker");
    Node refresh = ui::Button(localizedString("Refresh applications"), [model] { model->refreshRunningApplications(); });
    refresh.id("missions.sentinel.refresh-processes");
    // The callback copies the intent because it runs on a later click, when the reference passed
    // to this method may no longer be valid. The other three editors do the same.
    Node row = ui::HStack({std::move(refresh),
                           prominentButton("Prepare review", [model, intent] { model->prepareProcessReview(intent); },
                                           "missions.sentinel.prepare-process", model_->selectedProcessID().has_value())})
                   .set("alignment", "center");
    return ui::Group({std::move(filter), std::move(picker), std::move(row),
                  ui::Label(localizedString("For a GUI app, Zolvat can prove only that this exact launch "
                                            "terminated\u2014not that its task succeeded."),
                            "exclamationmark.shield")
                      .font("caption")
                      .foreground("orange")});
}

Node MissionSentinelDraftCard::fileTarget(const SentinelPlanningIntent& intent) const {
    MissionSentinelDraftModel* model = model_.get();
    // The path does not come back through this button. The file sheet built in choosers() delivers
    // it to handleFileImport, and the row shows a name, with "Prepare review" enabled, once the
    // model has a selected file.
    Node row = chooserRow("Choose file\u2026", "cmd+o", "Choose the exact file (\u2318O)",
                          "missions.sentinel.choose-file", [model] { model->chooseFile(); }, model_->selectedFileURL());
    row.add(ui::Spacer());
    row.add(prominentButton("Prepare review", [model, intent] { model->prepareFileReview(intent); },
                            "missions.sentinel.prepare-file", model_->selectedFileURL().has_value()));
    return ui::Group({std::move(row), ui::Text(localizedString("The review uses two unchanged reads at least 30 seconds "
                                                           "apart. Persistent sandbox access will be requested only "
                                                           "when the mission is armed."))
                                      .font("caption")
                                      .foreground("secondary")});
}

// Collects a destination folder, a list of expected files and the user's consent to proof by
// content. The rows are drawn from the model's list, and every edit, addition or removal goes back
// to the model, so nothing typed is kept in the nodes.
Node MissionSentinelDraftCard::transferTarget(const SentinelPlanningIntent& intent) const {
    MissionSentinelDraftModel* model = model_.get();
    Node folderRow = chooserRow("Choose destination folder\u2026", "shift+cmd+o",
                                "Choose the destination folder (\u21E7\u2318O)", "missions.sentinel.transfer.destination",
                                [model] { model->chooseDestination(); }, model_->selectedTransferDirectoryURL());
    Node section = draftLeadingStack({std::move(folderRow)}, 10);

    for (const auto& row : model_->transferItems()) {
        // Identifiers are built from the row's own UUID and not its position, so removing one row
        // does not shift the identifiers of those after it.
        std::string id = row.id.uuidString();
        // Makes a text callback out of a function that sets one field. The callback copies the
        // row, changes that field and sends the complete row to the model. The copy dates from
        // when the tree was built, so the tree has to be rebuilt after an edit before another
        // field of the same row is changed, or the older value would be written back.
        auto edit = [model, row](auto change) {
            return [model, row, change](const std::string& text) {
                SentinelTransferItemDraft changed = row;
                change(changed, text);
                model->updateTransferItem(changed);
            };
        };
        Node path = ui::TextField(localizedString("Relative file path\u2026"), row.relativePath,
                                  edit([](SentinelTransferItemDraft& r, const std::string& t) { r.relativePath = t; }));
        path.set("style", "roundedBorder").id("missions.sentinel.transfer.path." + id);
        // The byte count stays text, exactly as typed. Nothing is parsed at this point, so
        // unfinished input is kept while the user is still writing.
        Node bytes = ui::TextField(localizedString("Expected bytes\u2026"), row.expectedByteCount,
                                   edit([](SentinelTransferItemDraft& r, const std::string& t) { r.expectedByteCount = t; }));
        bytes.set("style", "roundedBorder").set("width", "150").id("missions.sentinel.transfer.bytes." + id);
        Node line = ui::HStack({std::move(path), std::move(bytes)}).set("alignment", "center");
        // The remove button exists only from two rows upwards, so the user cannot empty the
        // manifest from here.
        if (model_->transferItems().size() >= 2) {
            Node remove = ui::Button({}, [model, row] { model->removeTransferItem(row); });
            remove.symbol = "minus.circle";
            remove.set("role", "destructive").label(localizedString("Remove transfer item"));
            remove.id("missions.sentinel.transfer.remove." + id);
            line.add(std::move(remove));
        }
        Node digest = ui::TextField(localizedString("Expected SHA-256\u2026"), row.expectedSHA256,
                                    edit([](SentinelTransferItemDraft& r, const std::string& t) { r.expectedSHA256 = t; }));
        digest.set("style", "roundedBorder").id("missions.sentinel.transfer.sha256." + id);
        section.add(draftLeadingStack({std::move(line), std::move(digest)}, 6));
    }

    Node add = ui::Button(localizedString("Add manifest item"), [model] { model->addTransferItem(); });
    // Disabled as soon as the list has reached the limit. If the limit were 10, nine rows would
    // still allow one more (9 > 9 is false) and ten would not (10 > 9).
    add.id("missions.sentinel.transfer.add-item")
        .disabled(model_->transferItems().size() > MissionSentinelDraftModel::kMaximumTransferItems - 1);
    section.add(std::move(add));
    Node contract = ui::Toggle(localizedString("I accept exact size and SHA-256 content proof. This does not prove that "
                                               "the transfer app reported no error."),
                               model_->acceptsHashOnlyTransferContract(),
                               [model](bool on) { model->setAcceptsHashOnlyTransferContract(on); });
    contract.id("missions.sentinel.transfer.hash-contract");
    section.add(std::move(contract));
    // Three things must hold together: a destination folder, the accepted contract and a manifest
    // that the model considers ready. The contract is a condition of its own because matching
    // sizes and digests say nothing about errors the transfer app reported.
    section.add(prominentButton(
        "Prepare review", [model, intent] { model->prepareTransferReview(intent); }, "missions.sentinel.prepare-transfer",
        model_->selectedTransferDirectoryURL().has_value() && model_->acceptsHashOnlyTransferContract() &&
            model_->isTransferManifestReady()));
    section.add(ui::Label(localizedString("Zolvat reads only the listed files every 15 seconds and completes only after "
                                          "every exact size and SHA-256 matches."),
                          "checkmark.shield")
                    .font("caption")
                    .foreground("secondary"));
    return section;
}

// Both texts go to the model as typed, without trimming or a change of case, because the signal
// has to match them exactly. The button asks only that neither is empty.
Node MissionSentinelDraftCard::signalTarget(const SentinelPlanningIntent& intent) const {
    MissionSentinelDraftModel* model = model_.get();
    Node identifier = ui::TextField(localizedString("Signal identifier\u2026"), model_->shortcutSignalIdentifier(),
                                    [model](const std::string& text) { model->setShortcutSignalIdentifier(text); });
    identifier.set("style", "roundedBorder").id("missions.sentinel.shortcut-signal-identifier");
    Node value = ui::TextField(localizedString("Expected exact value\u2026"), model_->shortcutExpectedValue(),
                               [model](const std::string& text) { model->setShortcutExpectedValue(text); });
    value.set("style", "roundedBorder").id("missions.sentinel.shortcut-expected-value");
    return draftLeadingStack(
        {std::move(identifier), std::move(value),
         prominentButton("Prepare review", [model, intent] { model->prepareShortcutSignalReview(intent); },
                         "missions.sentinel.prepare-shortcut-signal",
                         !model_->shortcutSignalIdentifier().empty() && !model_->shortcutExpectedValue().empty()),
         ui::Label(localizedString("After arming, run Zolvat\u2019s Send Mission Signal action in Shortcuts with these "
                                   "exact, case-sensitive values. Do not use a password or secret."),
                   "wave.3.right.circle")
             .font("caption")
             .foreground("secondary")},
        8);
}

// Returns the controller's session when it was armed with this draft's conditions, and null when
// there is no session or it belongs to another draft. Title and action are not compared. The
// pointer refers to the session held by the controller, so use it while building the tree and do
// not store it.
const SentinelMonitoringSession* MissionSentinelDraftCard::sessionOf(const SentinelPlanDraft& draft) const {
    const auto& session = controller_.sentinelSession().value();
    return session && session->plan().conditions == draft.conditions ? &*session : nullptr;
}

// Target, evidence and action are read from the prepared draft and not from the intent or the
// picker, so the user approves what will really be armed. Expiry, approvals and progress come from
// the model.
Node MissionSentinelDraftCard::finalAuthorizationSection(const SentinelPlanDraft& draft) const {
    MissionSentinelDraftModel* model = model_.get();
    Node section = draftLeadingStack(
        {ui::Divider(), ui::Text(localizedString("Final authorization")).font("headline"),
         labelledValue("Evidence source", evidenceSourceDescription(draft.conditions)),
         labelledValue("Retained access", retainedAccessDescription(draft.conditions)),
         labelledValue("Completion action", completionActionLabel(draft.requestedAction))},
        10);
    // Checks for an empty list before front(), and adds the explanation only for a mission that
    // waits for a signal.
    if (!draft.conditions.empty() &&
        draft.conditions.front().condition.family() == SentinelConditionFamily::externalSignal) {
        section.add(ui::Text(localizedString("The mission will wait for the exact Send Mission Signal Shortcuts action "
                                             "reviewed above."))
                        .font("caption")
                        .foreground("secondary"));
    }

    std::vector<Node> expiries;
    for (std::int64_t hours : kExpiryChoices) {
        // The finished text serves as the localization key, so every value in kExpiryChoices needs
        // its own entry, such as "1 hour" or "2 hours". The option's value is the bare number.
        std::string title = hours == 1 ? std::string("1 hour") : std::to_string(hours) + " hours";
        expiries.push_back(ui::Option(localizedString(title), std::to_string(hours)));
    }
    Node expiry = ui::Picker(localizedString("Authorization expires"), std::to_string(model_->selectedDurationHours()),
                             std::move(expiries), [model](const std::string& value) {
                                 // The value is compared with the offered choices instead of being
                                 // parsed, so a duration that is not on the list leaves the
                                 // selection unchanged.
                                 for (std::int64_t hours : kExpiryChoices) {
                                     if (value == std::to_string(hours)) model->setSelectedDurationHours(hours);
                                 }
                             });
    expiry.set("style", "segmented").id("missions.sentinel.expiry");
    section.add(std::move(expiry));

    // A sensitive action gets a warning about the countdown and an approval toggle of its own,
    // apart from the general review toggle below. Other actions show neither.
    if (isSensitive(draft.requestedAction)) {
        section.add(ui::Label(localizedString("After verified completion, Zolvat will show a 30-second cancellable "
                                              "countdown before asking macOS to perform this action."),
                              "timer")
                        .font("caption")
                        .foreground("orange"));
        // Every sensitive action other than sleep gets the shutdown wording. Another sensitive
        // action would need its own sentence here, or the user would approve the wrong thing.
        std::string title = draft.requestedAction == SentinelAction::sleepSystem
                                ? "I separately approve putting this Mac to sleep after the countdown."
                                : "I separately approve opening the macOS shutdown confirmation after the countdown.";
        Node approval = ui::Toggle(localizedString(title), model_->approvedSensitiveAction(),
                                   [model](bool on) { model->setApprovedSensitiveAction(on); });
        approval.id("missions.sentinel.sensitive-action-approved");
        section.add(std::move(approval));
    }
    Node reviewed = ui::Toggle(localizedString("I reviewed the exact target, evidence, expiry, retained access, and "
                                               "completion action."),
                               model_->reviewedAuthorization(), [model](bool on) { model->setReviewedAuthorization(on); });
    reviewed.id("missions.sentinel.authorization-reviewed");
    section.add(std::move(reviewed));

    // The callback holds a copy of the draft, so a click arms the title, conditions and action
    // that were on screen, even if the model has prepared another draft since.
    Node armButton = ui::Button(model_->isArming() ? std::string() : localizedString("Arm and keep awake"),
                                [model, draft] { model->arm(draft.title, draft.conditions, draft.requestedAction); });
    if (model_->isArming()) {
        armButton.add(ui::Progress({}, std::nullopt).set("controlSize", "small"));
    } else {
        armButton.symbol = "play.shield";
    }
    // canArm is asked about the draft's action, the same one the callback passes to arm, and not
    // about the picker's current selection.
    armButton.set("style", "borderedProminent").id("missions.sentinel.arm").disabled(!model_->canArm(draft.requestedAction));
    section.add(std::move(armButton));

    // The status belongs to the draft that was armed: its clauses, identifiers included, are the
    // session's. A draft prepared since is a new review, which nothing has armed yet.
    if (const SentinelMonitoringSession* session = sessionOf(draft)) {
        const auto [symbol, colour] = sentinelStatusSign(*session);
        section.add(ui::Label(sentinelStatusText(*session), symbol)
                        .foreground(colour)
                        .font("caption")
                        .set("fontWeight", "semibold")
                        .id("missions.sentinel.status"));
    }
    return section;
}

// Holds the two system choosers, one for a single file and one for a folder. Each has its own flag
// and handler in the model, so a cancelled folder choice reaches handleDestinationImport as an
// empty list and does not touch the file handler.
Node MissionSentinelDraftCard::choosers() const {
    MissionSentinelDraftModel* model = model_.get();
    return ui::Group({importer("Choose file\u2026", "item", model_->isSelectingFile(), "missions.sentinel.file-importer",
                               [model](const std::vector<std::filesystem::path>& files) { model->handleFileImport(files); }),
                      importer("Choose destination folder\u2026", "folder", model_->isSelectingTransferDirectory(),
                               "missions.sentinel.folder-importer",
                               [model](const std::vector<std::filesystem::path>& folders) {
                                   model->handleDestinationImport(folders);
                               })});
}

}  // namespace zolvat
