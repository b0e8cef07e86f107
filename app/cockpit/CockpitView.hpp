#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/EnumText.hpp"
#include "ui/View.hpp"

namespace zolvat {

class MainLoop;
class ZolvatController;
namespace platform {
class LanguageModelService;
class Workspace;
}  // namespace platform

// The cockpit's sections, in sidebar order; the raw value names the sidebar row.
enum class CockpitSection { now, missions, energy, automations, devices, reports, settings };
inline constexpr std::array<CockpitSection, 7> kAllCockpitSections{
    CockpitSection::now,     CockpitSection::missions, CockpitSection::energy,  CockpitSection::automations,
    CockpitSection::devices, CockpitSection::reports,  CockpitSection::settings};
// "now", "missions", ...; matched exactly, letter case included.
ZOLVAT_DECLARE_ENUM_TEXT(CockpitSection)
std::string title(CockpitSection section);
std::string symbol(CockpitSection section);

// What the cockpit window lends its view, all owned elsewhere and outliving it.
struct CockpitEnvironment {
    ZolvatController& controller;
    // What the sentinel draft card of the Missions section works with besides the controller.
    MainLoop& mainLoop;
    platform::LanguageModelService& languageModel;
    platform::Workspace& workspace;
    // The settings link: opens the application's settings window.
    std::function<void()> openSettings;
};

// The short page of the Settings section that sends the user to the settings window.
class SettingsLandingView final : public ui::View {
public:
    explicit SettingsLandingView(std::function<void()> openSettings = {});
    ui::Node body() const override;

private:
    std::function<void()> openSettings_;
};

// The cockpit window's root: a sidebar of the seven sections and the selected section's view.
// It keeps only the selection and the one section view on screen, which starts afresh whenever
// another section is chosen, so no confirmation or result survives a switch.
class CockpitView final : public ui::View {
public:
    explicit CockpitView(CockpitEnvironment environment,
                         std::optional<CockpitSection> selection = CockpitSection::now);
    ~CockpitView() override;
    CockpitView(const CockpitView&) = delete;
    CockpitView& operator=(const CockpitView&) = delete;

    ui::Node body() const override;

    const std::optional<CockpitSection>& selection() const { return selection_; }
    // None: no row highlighted; the detail still shows Now.
    void select(std::optional<CockpitSection> section);
    // The section whose view the detail shows.
    CockpitSection shownSection() const { return selection_.value_or(CockpitSection::now); }
    ui::View& detailView() const;

    ui::Node sidebar() const;
    ui::Node sidebarRow(CockpitSection section) const;
    ui::Node detail() const;

private:
    std::unique_ptr<ui::View> makeView(CockpitSection section) const;

    CockpitEnvironment environment_;
    std::optional<CockpitSection> selection_;
    mutable std::optional<CockpitSection> builtSection_;
    mutable std::unique_ptr<ui::View> builtView_;
};

}  // namespace zolvat
