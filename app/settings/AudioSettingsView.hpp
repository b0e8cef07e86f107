#pragma once

#include "ui/View.hpp"

namespace zolvat {

class AppState;
class AudioRouting;

// The Audio tab: whether the output follows the lid, and which output to use while it is closed.
// Both settings live in the user defaults; the router lists and switches the outputs.
class AudioSettingsView : public ui::View {
public:
    AudioSettingsView(AppState& appState, AudioRouting& audioRouter);
    ui::Node body() const override;

private:
    AppState& appState_;
    AudioRouting& audioRouter_;
};

}  // namespace zolvat
