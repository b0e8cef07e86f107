/*
 * Keeps a timeline of how many displays, devices, volumes and network interface types are present,
 * and stores it as JSON. A refresh, triggered by start, the repeating timer or a path update,
 * takes a snapshot, records it with the current mission and saves the whole timeline. Path updates
 * arrive on pathQueue_ and are posted to the main loop before they touch the monitor. A stored
 * file that fails to load blocks every later write, while recording goes on in memory.
 */
#include "app/monitors/PeripheralMonitor.hpp"

#include <limits>
#include <set>
#include <vector>

#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat {

namespace {

constexpr const char* kUSBHostDeviceClass = "IOUSBHostDevice";
constexpr const char* kThunderboltPortClass = "IOThunderboltPort";

struct LoadedTimeline {
    PeripheralTimeline timeline{PeripheralMonitor::kEventLimit};
    bool unreadable = false;
};

// A missing file yields an empty timeline that may be saved, as on a first run. Any failure to
// read or decode also yields an empty one, but flagged, and the constructor then blocks saving so
// that nothing is written over the file.
LoadedTimeline loadTimeline(const std::filesystem::path& fileURL) {
    try {
        if (!Files::linkStatus(fileURL)) return {};
        // An over-bound file is moved aside and then counts as unreadable, so the warning tells.
        Bytes bytes = Files::readStoredDocument(fileURL, PeripheralMonitor::kMaximumFileBytes);
        return {decodeJSON<PeripheralTimeline>(textView(bytes)),
                false};
    } catch (const std::exception&) {
        return {PeripheralTimeline(PeripheralMonitor::kEventLimit), true};
    }
}

std::optional<std::int64_t> countOf(std::optional<std::size_t> count) {
    if (!count) return std::nullopt;
    // Beyond any valid count; the observation refuses it.
    if (*count > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(*count);
}

// Tests whether a count is present, not its value: 0 is observed, and only an absent count is
// unavailable.
PeripheralObservation observation(PeripheralKind kind, std::optional<std::int64_t> count) {
    return count ? PeripheralObservation::make(kind, PeripheralObservationState::observed, count)
                 : PeripheralObservation::make(kind, PeripheralObservationState::unavailable, std::nullopt);
}

}  // namespace

std::filesystem::path PeripheralMonitor::defaultFileURL() {
    return applicationSupportDirectory().value_or(temporaryDirectory()) / "Zolvat" / kFileName;
}

PeripheralMonitor::PeripheralMonitor(MainLoop& loop, Sources sources, std::optional<std::filesystem::path> fileURL)
    : loop_(loop),
      sources_(sources),
      fileURL_(fileURL.value_or(defaultFileURL())),
      self_(std::make_shared<PeripheralMonitor*>(this)) {
    LoadedTimeline loaded = loadTimeline(fileURL_);
    fields_.timeline = std::move(loaded.timeline);
    if (loaded.unreadable) {
        // Decided once: the file stays as it is for the life of the process.
        persistenceBlocked_ = true;
        setWarning(kUnreadableWarning);
    }
}

PeripheralMonitor::~PeripheralMonitor() {
    // stop() comes first because it still needs the monitor whole to save the timeline. Dropping
    // self_ next makes blocks already posted to the loop find nothing to call. The queue's handler
    // may run until the shutdown, but it uses only the weak pointer and the loop.
    if (isRunning()) stop();
    self_.reset();
    pathQueue_.shutdown();
}

void PeripheralMonitor::setWarning(const char* text) { fields_.persistenceWarning = localizedString(text); }

// ---- Lifecycle ----

void PeripheralMonitor::start(MissionIDProvider missionIDProvider) {
    // A second start is ignored and keeps the first mission provider; stop() must come between to
    // replace it.
    if (isRunning()) return;
    missionIDProvider_ = std::move(missionIDProvider);

    pathMonitor_ = sources_.network.makePathMonitor();
    std::weak_ptr<PeripheralMonitor*> weak = self_;
    MainLoop* loop = &loop_;
    pathMonitor_->start(pathQueue_, [weak, loop](const platform::NetworkPath& path) {
        deliverPathUpdate(weak, *loop, path);
    });

    refreshInventory(loop_.clock().now());
    timer_ = loop_.scheduleTimer(Seconds(kRefreshInterval), TimerRepeat::repeating, [weak] {
        if (auto self = weak.lock()) (*self)->refreshInventory((*self)->loop_.clock().now());
    });
}

void PeripheralMonitor::stop() {
    timer_.invalidate();
    if (pathMonitor_) pathMonitor_->cancel();
    pathMonitor_.reset();
    missionIDProvider_ = nullptr;
    save(fields_.timeline);
}

// ---- Network path ----

void PeripheralMonitor::handlePathUpdate(const platform::NetworkPath& path) { deliverPathUpdate(self_, loop_, path); }

void PeripheralMonitor::deliverPathUpdate(const std::weak_ptr<PeripheralMonitor*>& monitor, MainLoop& loop,
                                          const platform::NetworkPath& path) {
    // Off the main thread: only the kinds of interface are worked out here.
    const std::set<platform::NetworkInterfaceType> types(path.availableInterfaceTypes.begin(),
                                                         path.availableInterfaceTypes.end());
    // Interfaces of the same type count once: two Wi-Fi and one wired give 2. An unsatisfied path
    // gives 0, which is an observed count and not an unavailable one.
    const std::int64_t count = path.isSatisfied ? static_cast<std::int64_t>(types.size()) : 0;
    loop.post([monitor, count] {
        if (auto self = monitor.lock()) {
            (*self)->networkInterfaceTypeCount_ = count;
            (*self)->refreshInventory((*self)->loop_.clock().now());
        }
    });
}

// ---- Inventory ----

std::optional<std::int64_t> PeripheralMonitor::countExternalDisplays() const {
    std::optional<std::vector<platform::OnlineDisplay>> displays = sources_.inventory.onlineDisplays();
    if (!displays) return std::nullopt;
    std::int64_t count = 0;
    for (const platform::OnlineDisplay& display : *displays) {
        if (!display.isBuiltin) ++count;
    }
    return count;
}

std::optional<std::int64_t> PeripheralMonitor::countServices(std::string_view serviceClass) const {
    return countOf(sources_.inventory.countMatchingServices(serviceClass));
}

std::optional<std::int64_t> PeripheralMonitor::countExternalVolumes() const {
    std::optional<std::vector<platform::MountedVolume>> volumes = sources_.inventory.mountedVolumes();
    if (!volumes) return std::nullopt;
    std::int64_t count = 0;
    for (const platform::MountedVolume& volume : *volumes) {
        if (volume.isHidden || !volume.resourceValuesReadable) continue;
        // External for certain, and browsable unless known otherwise.
        if (volume.isInternal == false && volume.isBrowsable != false) ++count;
    }
    return count;
}

std::optional<PeripheralSnapshot> PeripheralMonitor::takeSnapshot(Date now) const {
    std::optional<std::int64_t> audioDevices;
    // Only a whole number of identifiers counts: with 4-byte identifiers, 12 bytes give 3 devices,
    // while 10 bytes leave the count absent and audio is reported unavailable. Zero bytes give an
    // observed 0.
    if (std::optional<std::uint32_t> size = sources_.audio.deviceListByteSize();
        size && *size % sizeof(platform::AudioObjectID) == 0) {
        audioDevices = *size / sizeof(platform::AudioObjectID);
    }
    try {
        // Bluetooth is not queried and is always reported as needing permission. The refusal of
        // any one count drops the whole snapshot, not just that kind.
        return PeripheralSnapshot::make(
            now, {observation(PeripheralKind::display, countExternalDisplays()),
                  observation(PeripheralKind::usb, countServices(kUSBHostDeviceClass)),
                  observation(PeripheralKind::thunderbolt, countServices(kThunderboltPortClass)),
                  observation(PeripheralKind::storage, countExternalVolumes()),
                  observation(PeripheralKind::audio, audioDevices),
                  PeripheralObservation::make(PeripheralKind::bluetooth, PeripheralObservationState::permissionRequired,
                                              std::nullopt),
                  observation(PeripheralKind::network, networkInterfaceTypeCount_)});
    } catch (const PeripheralTimelineError&) {
        // A count beyond what a snapshot may claim: this refresh is dropped.
        return std::nullopt;
    }
}

void PeripheralMonitor::refreshInventory(Date now) {
    std::optional<PeripheralSnapshot> snapshot = takeSnapshot(now);
    if (!snapshot) return;
    // A path update posted before stop() can still arrive here after it; the provider is gone by
    // then, so the snapshot carries no mission.
    std::optional<UUID> missionID = missionIDProvider_ ? missionIDProvider_() : std::nullopt;

    // Recording works on a copy, so that a refusal leaves the published timeline as it was.
    PeripheralTimeline updated = fields_.timeline;
    try {
        updated.record(*snapshot, missionID);
    } catch (const PeripheralTimelineError&) {
        // The clock went back: nothing recorded, nothing written.
        setWarning(kRecordingWarning);
        return;
    }
    // Published before saving: a failed write leaves the new state visible in memory, and the next
    // recorded refresh tries to write the whole timeline again.
    fields_.timeline.modify([&](PeripheralTimeline& timeline) { timeline = std::move(updated); });
    save(fields_.timeline);
}

// ---- Persistence ----

bool PeripheralMonitor::save(const PeripheralTimeline& timeline) {
    // Returns before the warning is touched, so a save that never happened does not clear the
    // unreadable-file warning.
    if (persistenceBlocked_) return false;
    try {
        // The application folder is owner-only whoever creates it first.
        Files::createOwnerOnlyDirectories(fileURL_.parent_path());
        Files::writeAtomically(fileURL_, encodeJSON(timeline));
    } catch (const std::exception&) {
        setWarning(kSaveWarning);
        return false;
    }
    fields_.persistenceWarning = std::nullopt;
    return true;
}

bool PeripheralMonitor::clearHistory() {
    if (persistenceBlocked_) return false;
    PeripheralTimeline cleared = fields_.timeline;
    cleared.removeAllEvents();
    // Unlike a refresh, this saves first and publishes second: when the write fails, the events
    // stay visible, in keeping with the false returned.
    if (!save(cleared)) return false;
    fields_.timeline = std::move(cleared);
    return true;
}

}  // namespace zolvat
