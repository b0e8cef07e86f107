#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/reports/ReportExportDocument.hpp"
#include "app/support/SupportIntelligenceAdvisor.hpp"
#include "base/Observable.hpp"
#include "core/support/SupportTriagePolicy.hpp"
#include "ui/View.hpp"

namespace zolvat {

class HardwareHelperManaging;
class MainLoop;
class SupportLogRecorder;
namespace platform {
class DesktopServices;
class LanguageModelService;
}  // namespace platform

// What the application-environment document tells support about this installation. The version
// and build come from the application bundle when it carries them.
struct SupportApplicationInfo {
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::string operatingSystem;  // as the system reports it, unchanged
    std::string languageCode;     // of the current locale; empty when unknown

    // This process: the kernel's name and release, ICU's default locale, and the version and build
    // of the bundle's property list ("Contents/Info.plist") when a bundle is given and has them.
    static SupportApplicationInfo current(const std::optional<std::filesystem::path>& mainBundle = std::nullopt);
};

// The support center's settings and services, all owned elsewhere and outliving the view.
struct SupportCenterEnvironment {
    static constexpr const char* kDefaultSupportEmailAddress = "support@zolvat.app";

    MainLoop& mainLoop;  // the clock, and the loop the question refinement runs on
    SupportLogRecorder& supportLog;
    HardwareHelperManaging& hardwareHelper;
    platform::LanguageModelService& languageModel;
    platform::DesktopServices& desktop;
    std::string supportEmailAddress = kDefaultSupportEmailAddress;
    SupportApplicationInfo applicationInfo = SupportApplicationInfo::current();
};

// The support center: target the issue, read a short checklist the on-device model may refine,
// review the diagnostic evidence, consent, then save a local support package and, if the person
// wants, attach it to a mail message they send themselves. Nothing is uploaded or sent by the
// window itself. Its state lives as long as the view and is never stored.
class SupportCenterView : public ui::View {
public:
    static constexpr std::int64_t kPrivacyNoticeVersion = 1;
    static constexpr const char* kPackageFileName = "Zolvat Support Package.json";
    static constexpr const char* kMailSubject = "Zolvat Support";
    static constexpr const char* kNoMailApplication = "No mail application could be started to write the message.";

    // The save panel's outcome: the written file, or the description of its failure.
    using ExportResult = std::variant<std::filesystem::path, std::string>;

    explicit SupportCenterView(SupportCenterEnvironment environment);
    ~SupportCenterView() override;
    SupportCenterView(const SupportCenterView&) = delete;
    SupportCenterView& operator=(const SupportCenterView&) = delete;

    ui::Node body() const override;

    static std::string issueAreaTitle(SupportIssueArea area);
    static std::array<std::string, 3> triageQuestions(SupportIssueArea area);
    std::vector<std::string> displayedQuestions() const;
    std::string modelAvailabilityText() const;
    bool canRefineQuestions() const;
    bool canCreatePackage() const;

    // ---- Life and state changes ----
    // When the view is shown: the current area's evidence defaults.
    void appear();
    void setIssueArea(SupportIssueArea area);
    void setSummary(std::string summary);
    void setIncludeEnvironment(bool on);
    void setIncludeRecentEvents(bool on);
    void setIncludeSecureSuite(bool on);
    void setIncludeQualification(bool on);
    void setConsented(bool on);

    // ---- Actions ----
    void refineQuestions();
    void composePlainEmail();
    void applyEvidenceDefaults();
    void createPackage();
    // The save panel closing: with the written file or an error. Resets `isExporting`.
    void handleExportCompletion(const ExportResult& result);
    // The save panel closing without saving.
    void cancelExport();
    // What the save panel does for the chosen destination: writes the document, then reports.
    void saveDocument(const std::filesystem::path& destination);
    void composeEmail(const std::filesystem::path& file);
    void revealInFinder(const std::filesystem::path& file);

    // ---- Evidence documents ----
    // The six-key application-environment object (seven with the keychain's source),
    // pretty-printed with sorted keys.
    std::string environmentJSON() const;
    static std::string machineArchitecture();
    // The mailto: URL of a plain message to the support address; none when it cannot be formed.
    static std::optional<std::string> plainMailURL(const std::string& address);

    // ---- State (read-only outside the view) ----
    SupportIssueArea issueArea() const { return issueArea_; }
    const std::string& summary() const { return summary_; }
    bool includeEnvironment() const { return includeEnvironment_; }
    bool includeRecentEvents() const { return includeRecentEvents_; }
    bool includeSecureSuite() const { return includeSecureSuite_; }
    bool includeQualification() const { return includeQualification_; }
    bool consented() const { return consented_; }
    bool isExporting() const { return isExporting_; }
    const ReportExportDocument& document() const { return document_; }
    const std::optional<std::filesystem::path>& exportedURL() const { return exportedURL_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_.value(); }
    const std::vector<std::string>& aiQuestions() const { return aiQuestions_; }
    bool isAskingAI() const { return isAskingAI_; }

private:
    std::optional<std::string> recentEventsJSON() const;
    bool isAvailable(SupportEvidenceKind kind) const;
    ui::Node header() const;
    ui::Node targetCard() const;
    ui::Node triageCard() const;
    ui::Node evidenceCard() const;
    ui::Node approvalCard() const;
    ui::Node actionsArea() const;
    // A desktop request's completion that shows `message` when the desktop could not do it; clears
    // the error shown until then.
    std::function<void(bool)> showingOnFailure(const char* message);

    SupportCenterEnvironment environment_;
    SupportIssueArea issueArea_ = SupportIssueArea::other;
    std::string summary_;
    bool includeEnvironment_ = true;
    bool includeRecentEvents_ = true;
    bool includeSecureSuite_ = false;
    bool includeQualification_ = false;
    bool consented_ = false;
    bool isExporting_ = false;
    ReportExportDocument document_;
    std::optional<std::filesystem::path> exportedURL_;
    // Observable: a desktop request's failure arrives after the press that made it.
    Observable<std::optional<std::string>> errorMessage_;
    // The error the page last brought into view: a new one is scrolled to once, where the person
    // looks after the press, not on every drawing after.
    mutable std::optional<std::string> errorBroughtIntoView_;
    std::vector<std::string> aiQuestions_;
    // Observable: the model's answer arrives from a task of its own, after the action that asked, and
    // the window that shows the questions must hear of it.
    Observable<bool> isAskingAI_{false};
    SupportIntelligenceAdvisor advisor_;
    // A refinement still queued when the view goes away finds this expired and stores nothing.
    std::shared_ptr<SupportCenterView*> self_;
};

}  // namespace zolvat
