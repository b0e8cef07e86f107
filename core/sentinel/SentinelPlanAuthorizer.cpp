/*
 * Checks a plan draft and turns it into an authorized plan, or throws an error naming the first
 * rule broken. The small predicates judge single payloads, validateCondition maps a false result
 * to the error of its condition kind, and validateClauses adds the rules for the plan as a whole.
 * Authorization runs the clause checks first, then the time window, then the approval, and builds
 * the plan only when none has thrown. The current time is a parameter, so the same instant serves
 * both time checks.
 */
#include "core/sentinel/SentinelPlanAuthorizer.hpp"

#include <cmath>
#include <set>

#include "base/EnumText.hpp"
#include "base/Unicode.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {
using AuthorizationCase = SentinelAuthorizationError::Case;

// The length limits below are compared with std::string sizes, so they count UTF-8 bytes, not
// characters.
constexpr std::size_t kMaximumTransferItems = 64;
constexpr std::size_t kMaximumRelativePathBytes = 512;
constexpr std::size_t kMaximumConnectorIdentifierBytes = 96;
constexpr std::size_t kMaximumSignalIdentifierBytes = 96;
constexpr std::size_t kMaximumExpectedValueBytes = 256;

bool isValidDigestOrAbsent(const std::optional<std::string>& digest) {
    return !digest || SentinelPlanAuthorizer::isHexadecimalDigest(*digest);
}

// Zero and negative process identifiers are refused.
bool isValidProcessIdentity(const SentinelProcessIdentity& identity) {
    return identity.processIdentifier >= 1 && identity.executableURL.isFileURL();
}

bool isValidFileCondition(const SentinelFileCondition& file) {
    // A NaN quiet period fails the comparison and so is refused.
    return file.fileURL.isFileURL() && file.quietPeriod >= 1.0 &&
           (!file.expectedByteCount || *file.expectedByteCount >= 0) && isValidDigestOrAbsent(file.expectedSHA256);
}

// Not empty, not absolute, bounded, and every "/"-separated piece a real name.
bool isValidRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.size() > kMaximumRelativePathBytes) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Refusing ".." keeps the path from climbing out of the destination folder. An empty piece
        // comes from a doubled or trailing slash: "a//b" and "a/" are both refused.
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool isValidTransfer(const SentinelTransferCondition& transfer) {
    if (!transfer.destinationDirectory.isFileURL()) return false;
    // The root folder is refused, also when reached through "..".
    std::string path = transfer.destinationDirectory.standardized().filePath().value_or("/");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A location that yields no file path was given "/" above, so it is refused here as well.
    if (path == "/") return false;
    if (transfer.items.empty() || transfer.items.size() > kMaximumTransferItems) return false;
    // Filled before the items are checked one by one; both loops return the same false, so their
    // order does not change the error.
    std::set<std::string> paths;
    for (const auto& item : transfer.items) {
        // Canonically equivalent paths name the same file.
        if (!paths.insert(Unicode::normalizedNFC(item.relativePath)).second) return false;
    }
    for (const auto& item : transfer.items) {
        if (!isValidRelativePath(item.relativePath) || item.expectedByteCount < 0 ||
            !isValidDigestOrAbsent(item.expectedSHA256)) {
            return false;
        }
    }
    return true;
}

bool isValidExternalSignal(const SentinelExternalSignal& signal) {
    const auto& connector = signal.connectorIdentifier;
    return !connector.empty() && connector.size() <= kMaximumConnectorIdentifierBytes &&
           !containsNonIdentifierCharacter(connector) &&
           isValidBoundedText(signal.signalIdentifier, kMaximumSignalIdentifierBytes) &&
           isValidBoundedText(signal.expectedValue, kMaximumExpectedValueBytes);
}
}  // namespace

namespace SentinelPlanAuthorizer {

bool isHexadecimalDigest(std::string_view text) {
    // Text that is not valid UTF-8 decodes to nothing and is refused.
    auto scalars = Unicode::decodeUTF8(text);
    if (!scalars || scalars->size() != 64) return false;
    for (char32_t scalar : *scalars) {
        if (!Unicode::isHexDigit(scalar)) return false;
    }
    return true;
}

void validateCondition(const SentinelCondition& condition) {
    std::visit(
        [](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, SentinelCondition::ProcessExited>) {
                if (!isValidProcessIdentity(payload.identity)) throw SentinelAuthorizationError(AuthorizationCase::invalidProcessIdentity);
            } else if constexpr (std::is_same_v<T, SentinelCondition::FileStable>) {
                if (!isValidFileCondition(payload.file)) throw SentinelAuthorizationError(AuthorizationCase::invalidFileCondition);
            } else if constexpr (std::is_same_v<T, SentinelCondition::TransferComplete>) {
                if (!isValidTransfer(payload.transfer)) throw SentinelAuthorizationError(AuthorizationCase::invalidTransferManifest);
            } else {
                // Takes whichever alternative is left, so a new condition kind needs its own
                // branch above this one.
                if (!isValidExternalSignal(payload.signal)) throw SentinelAuthorizationError(AuthorizationCase::invalidExternalSignal);
            }
        },
        condition.value);
}

void validateClauses(std::string_view title, const std::vector<SentinelConditionClause>& conditions) {
    if (Unicode::trimmingWhitespacesAndNewlines(title).empty()) throw SentinelAuthorizationError(AuthorizationCase::emptyTitle);
    if (conditions.empty()) throw SentinelAuthorizationError(AuthorizationCase::noConditions);
    std::set<UUID> identifiers;
    for (const auto& clause : conditions) identifiers.insert(clause.id);
    // The set drops repeats: three clauses of which two share an identifier leave 2, and 2 < 3
    // throws.
    if (identifiers.size() < conditions.size()) throw SentinelAuthorizationError(AuthorizationCase::duplicateCondition);
    for (const auto& clause : conditions) validateCondition(clause.condition);
}

void checkActionApproval(SentinelAction action, const std::optional<SentinelActionApproval>& approval, Date now) {
    // For other actions an approval is neither needed nor examined.
    if (!isSensitive(action)) return;
    if (!approval) throw SentinelAuthorizationError(AuthorizationCase::sensitiveActionRequiresApproval);
    if (approval->action != action) throw SentinelAuthorizationError(AuthorizationCase::approvalActionMismatch);
    // An approval dated in the future counts as expired.
    if (!(approval->approvedAt <= now && approval->expiresAt > now)) throw SentinelAuthorizationError(AuthorizationCase::approvalExpired);
}

AuthorizedSentinelPlan authorize(const SentinelPlanDraft& draft, UUID missionID, Date now, Date expiresAt,
                                 const std::optional<SentinelActionApproval>& approval) {
    validateClauses(draft.title, draft.conditions);
    // The end is exclusive: a plan whose expiry equals the current instant is already expired.
    if (!(expiresAt > now)) throw SentinelAuthorizationError(AuthorizationCase::expiredPlan);
    checkActionApproval(draft.requestedAction, approval, now);
    // The title goes in as drafted, since trimming served only the emptiness check. The approval
    // is carried along even when the action did not need one.
    return AuthorizedSentinelPlan{UUID::random(), missionID, draft.title,          draft.conditions,
                                  draft.requestedAction, now, expiresAt, approval};
}

}  // namespace SentinelPlanAuthorizer

}  // namespace zolvat
