#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/View.hpp"

namespace zolvat {

class ExternalPowerMQTTCard;
class ZolvatController;
struct PeripheralLifecycleEvent;

// The cockpit's Devices section: the external power meter card, the display and lid state, the
// aggregate peripheral inventory (counts per kind, never device identities) and the recent
// lifecycle events, whose history it clears after a confirmation.
class DevicesCockpitView final : public ui::View {
public:
    // The newest events the lifecycle card lists.
    static constexpr std::size_t kShownEvents = 12;

    // Builds the power card and loads its saved values, as the section is shown.
    explicit DevicesCockpitView(ZolvatController& controller);
    ~DevicesCockpitView() override;
    DevicesCockpitView(const DevicesCockpitView&) = delete;
    DevicesCockpitView& operator=(const DevicesCockpitView&) = delete;

    ui::Node body() const override;

    bool isConfirmingPeripheralHistoryClear() const { return isConfirmingPeripheralHistoryClear_; }
    const std::optional<std::string>& peripheralHistoryClearResult() const { return peripheralHistoryClearResult_; }
    // The power card, when the controller runs the real manager.
    ExternalPowerMQTTCard* powerCard() { return powerCard_.get(); }

    void clearPeripheralHistory();
    // "Count 2 → 1", or "Availability changed" without both counts; a mission adds its note.
    static std::string eventDetail(const PeripheralLifecycleEvent& event);

private:
    ui::Node displaysCard() const;
    ui::Node inventoryCard() const;
    ui::Node lifecycleCard() const;
    ui::Node eventRow(const PeripheralLifecycleEvent& event) const;

    ZolvatController& controller_;
    std::unique_ptr<ExternalPowerMQTTCard> powerCard_;
    bool isConfirmingPeripheralHistoryClear_ = false;
    std::optional<std::string> peripheralHistoryClearResult_;
};

}  // namespace zolvat
