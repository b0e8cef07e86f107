#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/monitors/PeripheralMonitoring.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "base/SerialQueue.hpp"
#include "platform/AudioHardware.hpp"
#include "platform/NetworkPathMonitor.hpp"
#include "platform/PeripheralInventory.hpp"

namespace zolvat {

// Keeps counts of what is attached, per kind and never per device, records every change as a
// lifecycle event tagged with the running mission, and keeps the timeline in
// "peripheral-timeline-v1.json". A timeline file that cannot be read is never overwritten: the
// monitor then records in memory only, for the life of the process. Main thread, except the
// first step of a path update, which runs on the path queue and touches no field.
class PeripheralMonitor final : public PeripheralMonitoring {
public:
    static constexpr std::int64_t kEventLimit = 512;
    static constexpr double kRefreshInterval = 30;
    static constexpr const char* kFileName = "peripheral-timeline-v1.json";
    // Well above a timeline at its largest event limit; a larger file is moved aside unread.
    static constexpr std::size_t kMaximumFileBytes = 8u << 20;
    static constexpr const char* kPathQueueLabel = "com.mervadon.zolvat.peripheral-network";
    static constexpr const char* kUnreadableWarning = "Peripheral history could not be read. The existing archive was preserved.";
    static constexpr const char* kRecordingWarning =
        "Peripheral history could not be updated. The previous local archive was preserved.";
    static constexpr const char* kSaveWarning =
        "Peripheral history could not be saved. Live aggregate counts remain available in memory.";

    // The observable state; only the monitor writes it.
    struct Fields {
        // Every recorded refresh notifies once; an equal assignment does not.
        Observable<PeripheralTimeline> timeline{PeripheralTimeline(kEventLimit)};
        // The last persistence problem, localized.
        Observable<std::optional<std::string>> persistenceWarning;
    };

    // The services a monitor reads; all must outlive it.
    struct Sources {
        const platform::PeripheralInventory& inventory;
        const platform::AudioHardware& audio;
        platform::NetworkPathService& network;
    };

    // "Zolvat/peripheral-timeline-v1.json" under the Application Support folder, or under the
    // temporary folder when none is known.
    static std::filesystem::path defaultFileURL();

    // Loads the timeline; starts nothing.
    PeripheralMonitor(MainLoop& loop, Sources sources, std::optional<std::filesystem::path> fileURL = std::nullopt);
    // Stops first when running, which saves the timeline.
    ~PeripheralMonitor() override;
    PeripheralMonitor(const PeripheralMonitor&) = delete;
    PeripheralMonitor& operator=(const PeripheralMonitor&) = delete;

    Fields& fields() { return fields_; }
    const PeripheralTimeline& timeline() const override { return fields_.timeline; }
    const std::optional<std::string>& persistenceWarning() const override { return fields_.persistenceWarning; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    bool persistenceBlocked() const { return persistenceBlocked_; }
    bool isRunning() const { return timer_.isValid(); }

    // Once: a second start while running does nothing.
    void start(MissionIDProvider missionIDProvider) override;
    // Keeps the network kind's last observation.
    void stop() override;
    void refreshInventory(Date now) override;
    // Empties the events but keeps the latest snapshot; the new timeline is taken only once it
    // is on disk. Refused while persistence is blocked.
    bool clearHistory() override;
    bool save(const PeripheralTimeline& timeline);
    // The path monitor's handler; safe on any thread.
    void handlePathUpdate(const platform::NetworkPath& path);

    std::optional<std::int64_t> countExternalDisplays() const;
    std::optional<std::int64_t> countServices(std::string_view serviceClass) const;
    std::optional<std::int64_t> countExternalVolumes() const;

private:
    static void deliverPathUpdate(const std::weak_ptr<PeripheralMonitor*>& monitor, MainLoop& loop,
                                  const platform::NetworkPath& path);
    std::optional<PeripheralSnapshot> takeSnapshot(Date now) const;
    void setWarning(const char* text);

    MainLoop& loop_;
    Sources sources_;
    Fields fields_;
    std::filesystem::path fileURL_;
    std::unique_ptr<platform::NetworkPathMonitor> pathMonitor_;
    SerialQueue pathQueue_{kPathQueueLabel};
    Timer timer_;
    MissionIDProvider missionIDProvider_;
    bool persistenceBlocked_ = false;
    // The network kind as the last path update found it: unavailable until the first one.
    std::optional<std::int64_t> networkInterfaceTypeCount_;
    std::shared_ptr<PeripheralMonitor*> self_;
};

}  // namespace zolvat
