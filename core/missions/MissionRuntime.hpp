#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/Duration.hpp"
#include "base/Error.hpp"
#include "core/missions/Mission.hpp"
#include "core/missions/MissionEvidence.hpp"
#include "core/missions/MissionReceipt.hpp"
#include "core/missions/SafetyDecision.hpp"
#include "core/missions/SafetyPolicy.hpp"
#include "core/missions/SafetySnapshot.hpp"
#include "core/sentinel/SentinelReceipt.hpp"
#include "core/sentinel/SentinelSystemActionReceipt.hpp"

namespace zolvat {

class MissionRuntimeError : public CaseError<MissionRuntimeError> {
public:
    ZOLVAT_ERROR_CASES(
        missionAlreadyActive,
        noActiveMission,
        activeMissionPreventsHistoryDeletion,
        sentinelReceiptMissionMismatch,
        systemActionReceiptMissionMismatch)
    static constexpr std::string_view textPrefix = "MissionRuntimeError.";
    using CaseError::CaseError;
};

// The whole mission state of the application as one value: the current mission, its bounded
// histories and the safety policy. It reads no clock and performs no input or output; every
// operation takes the time, and each one either succeeds or leaves the runtime as it was.
class JSONStreamWriter;
class MissionRuntimeListSource;

class MissionRuntime {
public:
    static constexpr std::size_t maximumReceipts = 512;
    static constexpr std::size_t maximumSentinelReceipts = 512;
    static constexpr std::size_t maximumSystemActionReceipts = 512;
    static constexpr std::size_t maximumEvidence = 2048;

    // No current mission and no system-action receipts; each history keeps its newest entries
    // up to its bound.
    explicit MissionRuntime(SafetyPolicy policy = SafetyPolicy{}, std::vector<MissionReceipt> receipts = {},
                            std::vector<MissionEvidence> evidence = {},
                            std::vector<SentinelReceipt> sentinelReceipts = {});

    const std::optional<Mission>& currentMission() const { return currentMission_; }
    const std::vector<MissionReceipt>& receipts() const { return *receipts_; }
    const std::vector<SentinelReceipt>& sentinelReceipts() const { return *sentinelReceipts_; }
    const std::vector<SentinelSystemActionReceipt>& systemActionReceipts() const { return *systemActionReceipts_; }
    const std::vector<MissionEvidence>& evidence() const { return *evidence_; }
    const SafetyPolicy& policy() const { return policy_; }
    void setPolicy(SafetyPolicy policy) { policy_ = policy; }

    // The current mission while it has not ended.
    const Mission* activeMission() const;

    // Starts a running mission with a lease from now; throws missionAlreadyActive.
    Mission startMission(std::string name, MissionOrigin origin, Date now, Seconds leaseDuration,
                         MissionLeaseMode leaseMode);
    // Replaces the active mission's lease, and its lease mode when one is given; throws noActiveMission.
    void renewLease(Date now, Seconds leaseDuration, std::optional<MissionLeaseMode> leaseMode = std::nullopt);
    // The active mission is held by `holder` from now on, as when the lid takes over the rules'
    // mission, under the holder's `name` when one is given; stored with it, so a relaunch finds
    // the holder and its receipt names it. Throws noActiveMission.
    void transferActiveMission(MissionOrigin holder, std::optional<std::string> name = std::nullopt);
    // Applies the safety gate's verdict to the active mission and records it; throws noActiveMission.
    SafetyDecision evaluateSafety(const SafetySnapshot& snapshot, Date now);
    // Throws noActiveMission, or InvalidMissionTransition unless the mission is running or waiting.
    MissionReceipt completeMission(Date now);
    MissionReceipt abortMission(Date now, const std::string& reason);
    // Throws activeMissionPreventsHistoryDeletion; the policy stays.
    void clearHistory();
    // Both belong to the current mission, ended or not; a receipt already held is ignored.
    void recordSentinelReceipt(const SentinelReceipt& receipt);
    void recordSystemActionReceipt(const SentinelSystemActionReceipt& receipt);

    bool operator==(const MissionRuntime& other) const;

    // How many of each history's oldest entries a change let go.
    struct HistoryDrops {
        std::size_t receipts = 0;
        std::size_t sentinelReceipts = 0;
        std::size_t systemActionReceipts = 0;
        std::size_t evidence = 0;
        bool operator==(const HistoryDrops&) const = default;
    };
    // What turned `base` into this runtime, where each history only let go of its oldest entries
    // and gained newer ones (as appends at a bound do): the drops, and a runtime with this one's
    // mission and policy that holds only the gained entries. None for any other change.
    std::optional<std::pair<HistoryDrops, MissionRuntime>> changesSince(const MissionRuntime& base) const;
    // Applies what changesSince gave. Throws DecodingError (dataCorrupted) for drops the histories
    // cannot give or a history that would pass its bound, and then changes nothing.
    void applyChanges(const HistoryDrops& drops, const MissionRuntime& gained);

    // The JSON form, decoded as Coding<MissionRuntime> decodes it but with the four histories
    // taken from `lists`; for a document read without its whole tree.
    static MissionRuntime decode(const Decoder& decoder, MissionRuntimeListSource& lists);
    // The JSON form written straight into a document, each history element by element; `place`
    // gives the options and the coding path.
    void writeJSON(JSONStreamWriter& writer, const Encoder& place) const;

private:
    // A history is never changed once held: a change puts a new list in its place. Copying the
    // runtime therefore shares the lists, and a copy handed to the archive's writer thread stays
    // as it was while the main loop goes on.
    template <class T>
    using History = std::shared_ptr<const std::vector<T>>;

    friend struct Coding<MissionRuntime>;

    // Calls `visit(key, value)` for each member of the JSON form, in its order.
    template <class Visit>
    void visitMembers(Visit&& visit) const;

    void appendEvidence(const Mission& mission, MissionEvidenceKind kind, Date now,
                        std::optional<SafetySnapshot> snapshot, std::optional<SafetyDecision> decision,
                        std::optional<std::string> reason);
    MissionReceipt recordReceipt(const Mission& mission, std::optional<std::string> reason);
    Mission& requireActiveMission();

    std::optional<Mission> currentMission_;
    History<MissionReceipt> receipts_ = std::make_shared<const std::vector<MissionReceipt>>();
    History<SentinelReceipt> sentinelReceipts_ = std::make_shared<const std::vector<SentinelReceipt>>();
    History<SentinelSystemActionReceipt> systemActionReceipts_ =
        std::make_shared<const std::vector<SentinelSystemActionReceipt>>();
    History<MissionEvidence> evidence_ = std::make_shared<const std::vector<MissionEvidence>>();
    SafetyPolicy policy_;
};

// Where decoding takes the runtime's histories from; each call decodes one, its errors as the
// Coding of its list gives them. A missing sentinel list is none.
class MissionRuntimeListSource {
public:
    virtual ~MissionRuntimeListSource() = default;
    virtual std::vector<MissionReceipt> receipts(const Decoder& runtime) = 0;
    virtual std::vector<MissionEvidence> evidence(const Decoder& runtime) = 0;
    virtual std::optional<std::vector<SentinelReceipt>> sentinelReceipts(const Decoder& runtime) = 0;
    virtual std::optional<std::vector<SentinelSystemActionReceipt>> systemActionReceipts(const Decoder& runtime) = 0;
};

// Refuses a history beyond its bound ("Mission archive exceeds a bounded collection limit");
// missing sentinel lists read as empty.
ZOLVAT_DECLARE_CODING(MissionRuntime)

}  // namespace zolvat
