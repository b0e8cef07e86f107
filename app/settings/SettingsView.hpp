#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/automation/AddHookView.hpp"
#include "base/EnumText.hpp"
#include "ui/View.hpp"

namespace zolvat {

class ZolvatController;
class SessionHistoryStore;
namespace platform {
class LoginItemService;
class Pasteboard;
}  // namespace platform

// The tabs of the settings window, in sidebar order; the raw value is stored and shown.
enum class SettingsTab { general, automation, thermal, audio, hooks, dashboard, tips, support };
inline constexpr std::array<SettingsTab, 8> kAllSettingsTabs{SettingsTab::general,   SettingsTab::automation,
                                                            SettingsTab::thermal,   SettingsTab::audio,
                                                            SettingsTab::hooks,     SettingsTab::dashboard,
                                                            SettingsTab::tips,      SettingsTab::support};
// "General", "Automation", ...; matched exactly, letter case included.
ZOLVAT_DECLARE_ENUM_TEXT(SettingsTab)
std::string title(SettingsTab tab);
std::string symbol(SettingsTab tab);

enum class ScenePhase { active, inactive, background };

// The settings window: a sidebar of the eight tabs and the selected tab's view. It keeps only the
// remembered tab; each tab is built from the controller's services, and the one shown keeps its
// own transient state (open sheets, confirmations) until another tab is chosen.
class SettingsView : public ui::View {
public:
    static constexpr const char* kSelectedTabKey = "zolvat.settings.selected-tab";

    // Views this window shows but other parts of the application provide; without one the tab
    // shows an empty page under its title.
    struct ProvidedTabs {
        std::function<ui::Node()> thermal;
        // Made each time the tab is selected, so its state lives while the tab is shown.
        std::function<std::shared_ptr<ui::View>()> support;
        // Where the Thermal tab copies evidence; the process's general pasteboard when none is given.
        std::optional<std::reference_wrapper<platform::Pasteboard>> pasteboard;
        // Where the Hooks tab's editor finds the programs hooks run; none: the system's Shortcuts.
        HookProgramFolder hookPrograms;
        // The General tab's section choosing the local model's file; none: no such section.
        std::function<std::optional<ui::Node>()> localModel;
    };

    SettingsView(ZolvatController& controller, platform::LoginItemService& loginItems,
                 const SessionHistoryStore& sessions, ScenePhase scenePhase, ProvidedTabs provided = {});
    ~SettingsView() override;
    ui::Node body() const override;

    // The stored tab; general when nothing or an unknown text is stored.
    SettingsTab selectedTab() const;
    void select(SettingsTab tab);
    // While an MCP action waits for approval, selects General and has its next body scroll the
    // approval into view: the agent's refusal sends the person here to review it. Nothing otherwise.
    void revealPendingMCPApproval();
    // Coming back to the window refreshes the helper suite's status; other phases do nothing.
    void setScenePhase(ScenePhase phase);

    // The two presence switches of the General tab.
    static void applySmartPresenceEnergySaving(ZolvatController& controller, bool enabled);
    static void applyAutomaticPresenceDimming(ZolvatController& controller, bool enabled);

private:
    struct State;
    ui::Node detail() const;

    std::shared_ptr<State> state_;
};

}  // namespace zolvat
