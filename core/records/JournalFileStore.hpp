#pragma once

// The load and save of a recovery journal kept as one small JSON file that is replaced
// atomically, written once for the stores that keep one. Such a journal is an object of exactly
// "schemaVersion", "bootIdentifier", "updatedAt" and "ownership"; a store supplies its codec:
//
//   struct Codec {
//       using Journal = ...;      // has `schemaVersion`, `currentSchemaVersion`, `isValid(now)`, ==
//       using StoreError = ...;   // `unsupportedSchema(version)` and the cases notRegularFile,
//                                 // oversized, malformed, unexpectedFields, readBackFailed
//       static constexpr std::uint64_t maximumFileBytes = ...;
//       static bool hasExpectedOwnershipKeys(const JSONValue& ownership);  // on the raw document
//       static Journal decode(std::string_view text);
//       static std::string encode(const Journal& journal);
//       static Journal asStored(const Journal& journal);  // what a read-back gives
//   };
//
// Included by the stores' sources only, each instantiating it with its own codec.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/ByteText.hpp"
#include "base/Date.hpp"
#include "core/records/JournalFileChecks.hpp"

namespace zolvat {

template <class Codec>
class JournalFileStore {
public:
    using Journal = typename Codec::Journal;
    using StoreError = typename Codec::StoreError;
    using Case = typename StoreError::Case;

    // The checks run in a fixed order (status, size, keys, decoding, schema, validity), so one
    // damaged file always gives the same error.
    static std::optional<Journal> load(const std::filesystem::path& fileURL, Date now) {
        std::optional<Bytes> bytes = JournalFileChecks::readSingleRegularFile(fileURL, Codec::maximumFileBytes, refuse);
        if (!bytes) return std::nullopt;
        const std::string_view text = textView(*bytes);
        // Before typed decoding, so an extra, missing or renamed key (a future format included)
        // is told apart from a value of the wrong shape.
        if (!hasExpectedKeys(text)) fail(Case::unexpectedFields);
        std::optional<Journal> journal;
        try {
            journal = Codec::decode(text);
        } catch (const std::exception&) {
            fail(Case::malformed);
        }
        requireCurrentAndValid(*journal, now);
        return journal;
    }

    // Nothing is written unless the journal and the file it replaces pass their checks; the new
    // file is then read back and must give the journal written.
    static void save(const std::filesystem::path& fileURL, const Journal& journal, Date now) {
        requireCurrentAndValid(journal, now);
        JournalFileChecks::prepareReplacement(fileURL, Codec::maximumFileBytes, refuse);
        JournalFileChecks::replaceAtomically(fileURL, Codec::encode(journal), Codec::maximumFileBytes, refuse);
        std::optional<Journal> readBack = load(fileURL, now);
        if (!readBack || *readBack != Codec::asStored(journal)) fail(Case::readBackFailed);
    }

private:
    [[noreturn]] static void fail(Case kind) { throw StoreError(kind); }

    static void refuse(JournalFileChecks::Refusal refusal) {
        fail(refusal == JournalFileChecks::Refusal::oversized ? Case::oversized : Case::notRegularFile);
    }

    static bool hasExpectedKeys(std::string_view text) {
        std::optional<JSONValue> document = JournalFileChecks::parseObjectWithExactKeys(
            text, {"schemaVersion", "bootIdentifier", "updatedAt", "ownership"});
        return document && Codec::hasExpectedOwnershipKeys(*document->asObject().find("ownership"));
    }

    static void requireCurrentAndValid(const Journal& journal, Date now) {
        if (journal.schemaVersion != Journal::currentSchemaVersion) {
            throw StoreError::unsupportedSchema(journal.schemaVersion);
        }
        if (!journal.isValid(now)) fail(Case::malformed);
    }
};

}  // namespace zolvat
