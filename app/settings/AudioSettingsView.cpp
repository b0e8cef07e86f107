/*
 * Builds the audio form from the stored settings and the router's device list. The switch decides
 * how much is built: while it is off the form ends after the first section. Handlers write to the
 * defaults or call the router directly, and the next body shows the result.
 */
#include "app/settings/AudioSettingsView.hpp"

#include "app/AppState.hpp"
#include "app/settings/SettingSaveFailure.hpp"
#include "app/monitors/AudioRouting.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

AudioSettingsView::AudioSettingsView(AppState& appState, AudioRouting& audioRouter)
    : appState_(appState), audioRouter_(audioRouter) {}

Node AudioSettingsView::body() const {
    UserDefaults& defaults = appState_.defaults();
    // The handlers below keep plain pointers to the defaults and the router, not to the view, so
    // both must outlive the nodes built here.
    UserDefaults* store = &defaults;
    AudioRouting* router = &audioRouter_;

    Node form = ui::Container(NodeKind::form, {}, {});
    form.set("style", "grouped").set("navigationTitle", localizedString("Audio"));
    bool switching = AppState::audioSwitchEnabled(defaults);
    Node switchingSection = ui::Container(NodeKind::section, localizedString("Audio Switching"),
                                          {ui::Toggle(localizedString("Auto-switch audio when lid closes"), switching,
                                                      [store](bool on) { AppState::setAudioSwitchEnabled(*store, on); })
                                               .id("audio.switchEnabled")});
    // Each section reports a failed save of its own key, so the line stands beside the control it
    // concerns.
    if (auto caption = settingSaveFailureCaption(defaults, {"audioSwitchEnabled"})) switchingSection.add(std::move(*caption));
    form.add(std::move(switchingSection));
    // With switching off the output choice has no use, and returning here also spares asking the
    // router for its devices.
    if (!switching) return form;

    auto storedUID = AppState::clamshellAudioDeviceUID(defaults);
    std::vector<Node> options{ui::Option(localizedString("None"), "")};
    for (const AudioDevice& device : audioRouter_.availableDevices()) {
        // Keyed by the device identifier, so two outputs of the same name both show.
        options.push_back(ui::Option(device.name, device.uid).id("audio.device." + std::to_string(device.id)));
    }
    Node section = ui::Container(
        NodeKind::section, localizedString("Clamshell Audio Output"),
        {ui::Picker(localizedString("Output Device"), storedUID.value_or(""), std::move(options),
                    [store](const std::string& uid) {
                        // An empty uid from the picker means that no device is chosen and is
                        // stored as nullopt; value_or above makes the same translation in the
                        // other direction.
                        AppState::setClamshellAudioDeviceUID(*store, uid.empty() ? std::nullopt
                                                                                : std::optional<std::string>(uid));
                    })
             .id("audio.outputDevice"),
         ui::Button(localizedString("Refresh Devices"), [router] { router->refreshOutputDevices(); })});
    // The test acts on the stored choice, so the button appears only once a device has been
    // chosen.
    if (storedUID) {
        // The handler runs after this function has returned, so it takes its own copy of the uid.
        std::string uid = *storedUID;
        // The result is not shown: a refused switch leaves the output as it was.
        section.add(ui::Button(localizedString("Test Switch"), [router, uid] { router->switchOutputDevice(uid); }));
    }
    if (auto caption = settingSaveFailureCaption(defaults, {"clamshellAudioDeviceUID"})) section.add(std::move(*caption));
    form.add(std::move(section));
    return form;
}

}  // namespace zolvat
