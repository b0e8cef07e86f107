/*
 * Carries out the changes of the mission state, and gives that state its JSON form and its
 * difference from an earlier copy. Operations that move a mission apply events to a local copy,
 * then store it and append to the histories, so an event that throws leaves the runtime untouched.
 * Histories are replaced rather than edited, so copies of the runtime can share them. changesSince
 * and applyChanges are counterparts: the first reduces two states to drops and gains, the second
 * replays them. One member listing feeds both the encoder and the stream writer, and both ways of
 * decoding meet in one function that takes its lists from a source.
 */
#include "core/missions/MissionRuntime.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/JSONStreamWriter.hpp"
#include "core/missions/MissionPolicyEngine.hpp"

namespace zolvat {

namespace {

// Histories drop their oldest entries; they never refuse an append.
template <class T>
std::shared_ptr<const std::vector<T>> newest(std::vector<T> list, std::size_t limit) {
    // Entries run from oldest to newest, so the front is cut: 515 entries with a limit of 512 lose
    // the first 3.
    if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
    return std::make_shared<const std::vector<T>>(std::move(list));
}

// A new list in place of the held one, which a copy of the runtime may still be reading.
template <class T>
void appendBounded(std::shared_ptr<const std::vector<T>>& history, T element, std::size_t limit) {
    const std::vector<T>& old = *history;
    // One place is left for the new element: with 512 held and a limit of 512, the newest 511
    // stay. The limit must be at least 1, or the unsigned subtraction wraps.
    const std::size_t kept = std::min(old.size(), limit - 1);
    std::vector<T> next;
    next.reserve(kept + 1);
    next.insert(next.end(), old.end() - static_cast<std::ptrdiff_t>(kept), old.end());
    next.push_back(std::move(element));
    // Assigned last, because old refers into the list that this assignment may free.
    history = std::make_shared<const std::vector<T>>(std::move(next));
}

template <class T>
bool holdsID(const std::vector<T>& list, const UUID& id) {
    // The id alone decides; an entry with the same id but other contents still counts as held.
    return std::any_of(list.begin(), list.end(), [&](const T& element) { return element.id == id; });
}

// A shared list is equal to itself without a look at its entries.
template <class T>
bool sameHistory(const std::shared_ptr<const std::vector<T>>& first,
                 const std::shared_ptr<const std::vector<T>>& second) {
    return first == second || *first == *second;
}

// A negative or NaN length would make the lease expire before its issue: it then expires at once.
MissionLease issueLease(Date now, Seconds duration) {
    // NaN needs its own test, since NaN < 0 is false and would slip through to the addition below.
    Seconds length = std::isnan(duration.count()) || duration < Seconds(0) ? Seconds(0) : duration;
    return MissionLease::make(UUID::random(), now, now + length);
}
}  // namespace

// systemActionReceipts_ is not set here and keeps its member initialiser, an empty list, so all
// four history pointers are non-null after construction.
MissionRuntime::MissionRuntime(SafetyPolicy policy, std::vector<MissionReceipt> receipts,
                               std::vector<MissionEvidence> evidence, std::vector<SentinelReceipt> sentinelReceipts)
    : receipts_(newest(std::move(receipts), maximumReceipts)),
      sentinelReceipts_(newest(std::move(sentinelReceipts), maximumSentinelReceipts)),
      evidence_(newest(std::move(evidence), maximumEvidence)),
      policy_(policy) {}

bool MissionRuntime::operator==(const MissionRuntime& other) const {
    return currentMission_ == other.currentMission_ && sameHistory(receipts_, other.receipts_) &&
           sameHistory(sentinelReceipts_, other.sentinelReceipts_) &&
           sameHistory(systemActionReceipts_, other.systemActionReceipts_) && sameHistory(evidence_, other.evidence_) &&
           policy_ == other.policy_;
}

namespace {

// How many of `before`'s oldest entries `after` let go, when `after` is the rest of `before`
// followed by newer entries; none otherwise.
template <class T>
std::optional<std::size_t> droppedOldest(const std::vector<T>& before, const std::vector<T>& after) {
    // Tries the smallest drop first, so the longest overlap wins. With before a, b, c and after b,
    // c, d, a drop of 0 fails and a drop of 1 matches b, c. When nothing is kept the empty range
    // matches, so lists without overlap give a drop of the whole of before.
    for (std::size_t dropped = 0; dropped <= before.size(); ++dropped) {
        const std::size_t kept = before.size() - dropped;
        // The size test must come first: std::equal is given no end for after and would read past
        // it.
        if (kept <= after.size() && std::equal(before.begin() + static_cast<std::ptrdiff_t>(dropped), before.end(), after.begin())) {
            return dropped;
        }
    }
    return std::nullopt;
}

// Sets dropped and returns the entries of after that follow those it shares with before.
template <class T>
std::shared_ptr<const std::vector<T>> gainedSince(const std::shared_ptr<const std::vector<T>>& before,
                                                  const std::shared_ptr<const std::vector<T>>& after, std::size_t& dropped,
                                                  bool& comparable) {
    // The common case of an untouched history costs no comparison. The result is an empty list,
    // not null, because applyChanges dereferences it.
    if (before == after) {
        dropped = 0;
        return std::make_shared<const std::vector<T>>();
    }
    const std::optional<std::size_t> found = droppedOldest(*before, *after);
    if (!found) {
        comparable = false;
        return nullptr;
    }
    dropped = *found;
    // The kept entries stand at the head of after, so the gains begin at that index: 3 entries
    // before with 1 dropped keep 2, and the gains start at after[2].
    const std::size_t kept = before->size() - dropped;
    return std::make_shared<const std::vector<T>>(after->begin() + static_cast<std::ptrdiff_t>(kept), after->end());
}

// Counterpart of gainedSince: removes the dropped entries from the front and puts the gained ones
// at the end.
template <class T>
std::shared_ptr<const std::vector<T>> withChanges(const std::shared_ptr<const std::vector<T>>& history, std::size_t dropped,
                                                  const std::vector<T>& gained, std::size_t bound) {
    // The drop is checked against the size first, so the subtraction cannot wrap. At a bound of
    // 512 with 512 held, dropping 1 and gaining 1 passes, while gaining 1 without a drop makes 513
    // and throws.
    if (dropped > history->size() || history->size() - dropped + gained.size() > bound) {
        throw DecodingError(DecodingError::Case::dataCorrupted, {}, "Mission archive journal does not follow its archive");
    }
    // An unchanged history keeps its shared list, so later comparisons can still settle on the
    // pointer alone.
    if (dropped == 0 && gained.empty()) return history;
    // Copied rather than changed in place, since other copies of the runtime may hold the same
    // list.
    auto changed = std::make_shared<std::vector<T>>(history->begin() + static_cast<std::ptrdiff_t>(dropped), history->end());
    changed->insert(changed->end(), gained.begin(), gained.end());
    return changed;
}

}  // namespace

std::optional<std::pair<MissionRuntime::HistoryDrops, MissionRuntime>> MissionRuntime::changesSince(const MissionRuntime& base) const {
    HistoryDrops drops;
    MissionRuntime gained(policy_);
    // The mission and the policy are carried whole, not as differences, so applying the changes
    // simply overwrites both.
    gained.currentMission_ = currentMission_;
    bool comparable = true;
    gained.receipts_ = gainedSince(base.receipts_, receipts_, drops.receipts, comparable);
    if (comparable) gained.sentinelReceipts_ = gainedSince(base.sentinelReceipts_, sentinelReceipts_, drops.sentinelReceipts, comparable);
    if (comparable) {
        gained.systemActionReceipts_ =
            gainedSince(base.systemActionReceipts_, systemActionReceipts_, drops.systemActionReceipts, comparable);
    }
    if (comparable) gained.evidence_ = gainedSince(base.evidence_, evidence_, drops.evidence, comparable);
    if (!comparable) return std::nullopt;
    return std::pair(drops, std::move(gained));
}

void MissionRuntime::applyChanges(const HistoryDrops& drops, const MissionRuntime& gained) {
    // All four lists are built before a member is touched: each call may throw, and a failure in
    // the last must not leave the first three applied.
    auto receipts = withChanges(receipts_, drops.receipts, *gained.receipts_, maximumReceipts);
    auto sentinelReceipts = withChanges(sentinelReceipts_, drops.sentinelReceipts, *gained.sentinelReceipts_, maximumSentinelReceipts);
    auto systemActionReceipts =
        withChanges(systemActionReceipts_, drops.systemActionReceipts, *gained.systemActionReceipts_, maximumSystemActionReceipts);
    auto evidence = withChanges(evidence_, drops.evidence, *gained.evidence_, maximumEvidence);
    currentMission_ = gained.currentMission_;
    policy_ = gained.policy_;
    receipts_ = std::move(receipts);
    sentinelReceipts_ = std::move(sentinelReceipts);
    systemActionReceipts_ = std::move(systemActionReceipts);
    evidence_ = std::move(evidence);
}

// The pointer leads into currentMission_ and must not be kept across a change of the runtime. An
// ended mission gives null here but stays in currentMission_, where sentinel and system action
// receipts can still refer to it.
const Mission* MissionRuntime::activeMission() const {
    if (currentMission_ && !isTerminal(currentMission_->state)) return &*currentMission_;
    return nullptr;
}

// Returns the held mission itself, so edits through the reference take effect at once. Callers
// that apply events copy it first.
Mission& MissionRuntime::requireActiveMission() {
    if (!activeMission()) throw MissionRuntimeError(MissionRuntimeError::Case::noActiveMission);
    return *currentMission_;
}

Mission MissionRuntime::startMission(std::string name, MissionOrigin origin, Date now, Seconds leaseDuration,
                                     MissionLeaseMode leaseMode) {
    // Only a mission that has not ended blocks a start; an ended one is replaced below, and its
    // receipt stays in the history.
    if (activeMission()) throw MissionRuntimeError(MissionRuntimeError::Case::missionAlreadyActive);
    // Begins as a local draft and is led through validation to its start by the events below, so
    // the runtime does not see the steps between.
    Mission mission{UUID::random(), std::move(name), origin,       MissionState::draft,
                    now,            std::nullopt,    std::nullopt, issueLease(now, leaseDuration),
                    leaseMode};
    mission.applyEvent(MissionEvent::requestValidation, now);
    mission.applyEvent(MissionEvent::validationPassed, now);
    mission.applyEvent(MissionEvent::start, now);

    currentMission_ = mission;
    // Appended after the events, so the record carries the state the mission has reached, not
    // draft.
    appendEvidence(mission, MissionEvidenceKind::lifecycle, now, std::nullopt, std::nullopt, "missionStarted");
    return mission;
}

void MissionRuntime::renewLease(Date now, Seconds leaseDuration, std::optional<MissionLeaseMode> leaseMode) {
    Mission& mission = requireActiveMission();
    // An at-risk mission stays at risk: only a safety evaluation that proceeds brings it back.
    mission.lease = issueLease(now, leaseDuration);
    if (leaseMode) mission.leaseMode = *leaseMode;
}

// Changes only the holder and the name: the lease and the state stay, and no evidence is written.
void MissionRuntime::transferActiveMission(MissionOrigin holder, std::optional<std::string> name) {
    Mission& mission = requireActiveMission();
    mission.origin = holder;
    if (name) mission.name = std::move(*name);
}

SafetyDecision MissionRuntime::evaluateSafety(const SafetySnapshot& snapshot, Date now) {
    // A copy, so that a transition that throws leaves the held mission as it was.
    Mission mission = requireActiveMission();
    SafetyDecision decision = MissionPolicyEngine::evaluate(snapshot, mission.lease, policy_, now);

    std::optional<MissionReceipt> receipt;
    // An abort verdict ends the mission here, without a call to abortMission, and the blocker's
    // name becomes the receipt's reason.
    if (const auto* abort = std::get_if<SafetyDecision::Abort>(&decision.value)) {
        mission.applyEvent(MissionEvent::abort, now);
        // Built after the event, because recordReceipt reads the outcome and the end from the
        // mission.
        receipt = recordReceipt(mission, std::string(toString(abort->blocker)));
    } else if (decision.isWait()) {
        // A mission already at risk gets no second event when the verdict is wait again; only the
        // evidence grows.
        if (mission.state == MissionState::running || mission.state == MissionState::waiting) {
            mission.applyEvent(MissionEvent::riskDetected, now);
        }
    } else if (mission.state == MissionState::atRisk) {
        // The verdict is proceed here. Leaving the at-risk state takes both events in this order;
        // a mission in another state is left as it is.
        mission.applyEvent(MissionEvent::beginRecovery, now);
        mission.applyEvent(MissionEvent::recover, now);
    }

    currentMission_ = mission;
    if (receipt) appendBounded(receipts_, std::move(*receipt), maximumReceipts);
    // Each evaluation is recorded, even one that changes no state. Lifecycle records share the
    // same bound, so 2048 later evaluations push missionStarted out of the history.
    appendEvidence(mission, MissionEvidenceKind::safetyEvaluation, now, snapshot, decision, std::nullopt);
    return decision;
}

MissionReceipt MissionRuntime::completeMission(Date now) {
    Mission mission = requireActiveMission();
    // Comes before any change to the runtime: a transition that is not allowed throws here, and no
    // receipt or evidence is written.
    mission.applyEvent(MissionEvent::complete, now);
    MissionReceipt receipt = recordReceipt(mission, std::nullopt);

    currentMission_ = mission;
    appendEvidence(mission, MissionEvidenceKind::lifecycle, now, std::nullopt, std::nullopt, "missionCompleted");
    appendBounded(receipts_, receipt, maximumReceipts);
    return receipt;
}

// The reason goes into both the receipt and the evidence record, so the two histories tell the
// same cause.
MissionReceipt MissionRuntime::abortMission(Date now, const std::string& reason) {
    Mission mission = requireActiveMission();
    mission.applyEvent(MissionEvent::abort, now);
    MissionReceipt receipt = recordReceipt(mission, reason);

    currentMission_ = mission;
    appendEvidence(mission, MissionEvidenceKind::lifecycle, now, std::nullopt, std::nullopt, reason);
    appendBounded(receipts_, receipt, maximumReceipts);
    return receipt;
}

void MissionRuntime::clearHistory() {
    // An ended mission goes too, because the whole value is replaced by one built from the policy
    // alone.
    if (activeMission()) throw MissionRuntimeError(MissionRuntimeError::Case::activeMissionPreventsHistoryDeletion);
    *this = MissionRuntime(policy_);
}

void MissionRuntime::recordSentinelReceipt(const SentinelReceipt& receipt) {
    // The mission is checked before the duplicate test, so a repeated receipt that names another
    // mission throws instead of being ignored.
    if (!currentMission_ || currentMission_->id != receipt.missionID) {
        throw MissionRuntimeError(MissionRuntimeError::Case::sentinelReceiptMissionMismatch);
    }
    if (holdsID(*sentinelReceipts_, receipt.id)) return;
    appendBounded(sentinelReceipts_, receipt, maximumSentinelReceipts);
}

// The sentinel receipt must be recorded first, since the entitlement is looked up in the sentinel
// history.
void MissionRuntime::recordSystemActionReceipt(const SentinelSystemActionReceipt& receipt) {
    if (!currentMission_ || currentMission_->id != receipt.missionID) {
        throw MissionRuntimeError(MissionRuntimeError::Case::systemActionReceiptMissionMismatch);
    }
    // Only a verified sentinel receipt of the same plan, mission and action entitles a system action.
    bool entitled = std::any_of(sentinelReceipts_->begin(), sentinelReceipts_->end(), [&](const SentinelReceipt& s) {
        // One single receipt must meet all five conditions. A receipt that has dropped out of the
        // bounded sentinel history no longer entitles an action.
        return s.id == receipt.sentinelReceiptID && s.planID == receipt.planID && s.missionID == receipt.missionID &&
               s.requestedAction == receipt.action && s.outcome == SentinelReceiptOutcome::verified;
    });
    if (!entitled) throw MissionRuntimeError(MissionRuntimeError::Case::systemActionReceiptMissionMismatch);
    // Tested after the entitlement, so even a repeated receipt throws once its sentinel receipt is
    // gone.
    if (holdsID(*systemActionReceipts_, receipt.id)) return;
    appendBounded(systemActionReceipts_, receipt, maximumSystemActionReceipts);
}

// Takes the state from the mission passed in, so callers apply their events first.
void MissionRuntime::appendEvidence(const Mission& mission, MissionEvidenceKind kind, Date now,
                                    std::optional<SafetySnapshot> snapshot, std::optional<SafetyDecision> decision,
                                    std::optional<std::string> reason) {
    appendBounded(evidence_,
                  MissionEvidence{UUID::random(), mission.id, now, kind, mission.state, std::move(snapshot),
                                  std::move(decision), std::move(reason)},
                  maximumEvidence);
}

// Builds the receipt but does not store it; the caller appends it once the mission is committed.
// Any state other than completed counts as aborted, and a missing start or end falls back to the
// creation time, so a mission with neither gives a duration of 0.
MissionReceipt MissionRuntime::recordReceipt(const Mission& mission, std::optional<std::string> reason) {
    // MissionReceipt::make clamps an end that a wall clock set back put before the start.
    return MissionReceipt::make(UUID::random(), mission.id, mission.name,
                                mission.state == MissionState::completed ? MissionOutcome::completed
                                                                         : MissionOutcome::aborted,
                                mission.startedAt.value_or(mission.createdAt),
                                mission.endedAt.value_or(mission.createdAt), std::move(reason));
}

// ---- JSON form ----

template <class Visit>
void MissionRuntime::visitMembers(Visit&& visit) const {
    // Without a mission the key is left out rather than written as null; decoding reads it with
    // decodeIfPresent.
    if (currentMission_) visit("currentMission", *currentMission_);
    visit("receipts", *receipts_);
    visit("evidence", *evidence_);
    visit("policy", policy_);
    visit("sentinelReceipts", *sentinelReceipts_);
    visit("systemActionReceipts", *systemActionReceipts_);
}

void Coding<MissionRuntime>::encode(Encoder& encoder, const MissionRuntime& runtime) {
    encoder.object();
    runtime.visitMembers([&](std::string_view key, const auto& value) { encoder.encode(key, value); });
}

namespace {

// Lets writeMember choose at compile time between streaming a vector and writing a single value.
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// One member written as the encoder at `place` encodes it; a list element by element, so only
// one element's tree is held at a time.
template <class T>
void writeMember(JSONStreamWriter& writer, const Encoder& place, std::string_view key, const T& value) {
    if constexpr (IsList<T>::value) {
        writer.beginArray();
        int index = 0;
        for (const auto& element : value) {
            // Each element gets the path it has inside the whole document, key then index, and the
            // options of place, as if it were encoded as part of the full tree.
            CodingPath path = place.codingPath();
            path.push_back(CodingKey::key(key));
            path.push_back(CodingKey::index(index++));
            Encoder nested(place.options(), std::move(path));
            Coding<typename T::value_type>::encode(nested, element);
            writer.value(nested.take());
        }
        writer.endArray();
    } else {
        writer.value(place.encodeNested(key, value));
    }
}

// The histories as the document's tree holds them.
class TreeLists final : public MissionRuntimeListSource {
public:
    // Receipts and evidence are required, so a document without either fails to decode; the two
    // sentinel lists below may be absent.
    std::vector<MissionReceipt> receipts(const Decoder& runtime) override {
        return runtime.decode<std::vector<MissionReceipt>>("receipts");
    }
    std::vector<MissionEvidence> evidence(const Decoder& runtime) override {
        return runtime.decode<std::vector<MissionEvidence>>("evidence");
    }
    std::optional<std::vector<SentinelReceipt>> sentinelReceipts(const Decoder& runtime) override {
        return runtime.decodeIfPresent<std::vector<SentinelReceipt>>("sentinelReceipts");
    }
    std::optional<std::vector<SentinelSystemActionReceipt>> systemActionReceipts(const Decoder& runtime) override {
        return runtime.decodeIfPresent<std::vector<SentinelSystemActionReceipt>>("systemActionReceipts");
    }
};

}  // namespace

void MissionRuntime::writeJSON(JSONStreamWriter& writer, const Encoder& place) const {
    // The writes are held back as closures, because the order of the keys must be settled before
    // the first one goes out.
    std::vector<std::pair<std::string_view, std::function<void()>>> members;
    visitMembers([&](std::string_view key, const auto& value) {
        // The closures refer to the runtime's own members and to the arguments, so they must run
        // before this function returns, as they do below.
        members.emplace_back(key, [&writer, &place, key, &value] { writeMember(writer, place, key, value); });
    });
    if (writer.sortsKeys()) {
        // Sorted, the order is currentMission, evidence, policy, receipts, sentinelReceipts,
        // systemActionReceipts; otherwise that of visitMembers stands.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    writer.beginObject();
    for (const auto& [key, write] : members) {
        writer.key(key);
        write();
    }
    writer.endObject();
}

// Reads from a full document tree by handing the shared decode a source that looks each list up in
// it.
MissionRuntime Coding<MissionRuntime>::decode(const Decoder& decoder) {
    TreeLists lists;
    return MissionRuntime::decode(decoder, lists);
}

MissionRuntime MissionRuntime::decode(const Decoder& decoder, MissionRuntimeListSource& lists) {
    MissionRuntime runtime;
    // The order of these reads decides which error is reported when several members are bad: the
    // mission first, then receipts, evidence, policy and the sentinel lists.
    runtime.currentMission_ = decoder.decodeIfPresent<Mission>("currentMission");
    runtime.receipts_ = std::make_shared<const std::vector<MissionReceipt>>(lists.receipts(decoder));
    runtime.evidence_ = std::make_shared<const std::vector<MissionEvidence>>(lists.evidence(decoder));
    runtime.policy_ = decoder.decode<SafetyPolicy>("policy");
    runtime.sentinelReceipts_ = std::make_shared<const std::vector<SentinelReceipt>>(
        lists.sentinelReceipts(decoder).value_or(std::vector<SentinelReceipt>{}));
    runtime.systemActionReceipts_ = std::make_shared<const std::vector<SentinelSystemActionReceipt>>(
        lists.systemActionReceipts(decoder).value_or(std::vector<SentinelSystemActionReceipt>{}));

    // A stored history beyond its bound is refused, never trimmed.
    if (runtime.receipts().size() > MissionRuntime::maximumReceipts ||
        runtime.evidence().size() > MissionRuntime::maximumEvidence ||
        runtime.sentinelReceipts().size() > MissionRuntime::maximumSentinelReceipts ||
        runtime.systemActionReceipts().size() > MissionRuntime::maximumSystemActionReceipts) {
        // The error's path names evidence whichever of the four histories is over its bound.
        throw DecodingError(DecodingError::Case::dataCorrupted, decoder.pathAppending(CodingKey::key("evidence")),
                            "Mission archive exceeds a bounded collection limit");
    }
    return runtime;
}

}  // namespace zolvat
