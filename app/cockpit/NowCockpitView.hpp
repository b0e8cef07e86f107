#pragma once

#include <cstdint>
#include <optional>

#include "app/MissionStartRefusal.hpp"
#include "ui/View.hpp"

namespace zolvat {

class ZolvatController;
struct Mission;

// The cockpit's first section: is the Mac on a mission, and is it inside the safety policy. It
// shows the mission history warning, the mission hero card with its start or end controls, five
// status cards and the latest receipt. It keeps only its transient dialogs and the last refused
// start; everything else is read from the controller on each draw.
class NowCockpitView final : public ui::View {
public:
    explicit NowCockpitView(ZolvatController& controller);
    NowCockpitView(const NowCockpitView&) = delete;
    NowCockpitView& operator=(const NowCockpitView&) = delete;

    ui::Node body() const override;

    bool showPrivateWorkInstructions() const { return showPrivateWorkInstructions_; }
    bool confirmPrivateWork() const { return confirmPrivateWork_; }
    const std::optional<MissionStartRefusal>& startRefusal() const { return startRefusal_; }

    // A manual start as the menu makes it; a refusal is kept until its alert is dismissed.
    void startManualMission(std::int64_t minutes);
    void confirmPrivateWorkStart();

    ui::Node historyWarning(const std::string& warning) const;
    ui::Node missionHero() const;
    ui::Node missionPills(const Mission& mission) const;
    ui::Node leaseCountdownPill(const Mission& mission) const;
    ui::Node startControls() const;
    ui::Node statusCards() const;
    ui::Node automationsCard() const;
    ui::Node latestReceiptCard() const;

private:
    ui::Node dialogs() const;

    ZolvatController& controller_;
    bool showPrivateWorkInstructions_ = false;
    bool confirmPrivateWork_ = false;
    std::optional<MissionStartRefusal> startRefusal_;
};

}  // namespace zolvat
