/*
 * Stores each secret as a small JSON document and turns whatever goes wrong into a status. The
 * four operations first test the query with isSupported, which touches no file, then do their file
 * work inside guarded, where exceptions become statuses. Reading and updating go through readItem,
 * which judges folder, file and contents in that order; adding relies on an exclusive write
 * instead of looking first; removing checks the folder but never opens the file. Apart from the
 * files, the only state that changes is the text of the last refusal, kept under a mutex.
 */
#include "platform/OwnerOnlyFileKeychain.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/Crypto.hpp"
#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat::platform {

namespace {
namespace Status = KeychainStatusCode;

// Counts the whole JSON document, not the secret: base64 makes 4 characters of 3 bytes, so 49152
// bytes of data would fill it alone.
constexpr std::size_t kMaximumItemBytes = 65536;

// The type must match exactly, so a symbolic link fails even when it leads to a proper file or
// folder of this user's.
bool isOwnerOnly(const Files::FileStatus& status, Files::FileType type) {
    return status.type == type && status.ownerUserID == Files::effectiveUserID() && !status.hasGroupOrOtherPermissions();
}

bool isSupported(const KeychainGenericPasswordQuery& query) {
    return !query.synchronizable && query.useDataProtectionKeychain && !query.service.empty() && !query.account.empty();
}

std::filesystem::path itemPath(const std::filesystem::path& folder, const KeychainGenericPasswordQuery& query) {
    std::string key = query.service;
    // The zero byte marks where the service ends: without it, service "ab" with account "c" and
    // service "a" with account "bc" would both hash "abc" and share one file.
    key.push_back('\0');
    key += query.account;
    return folder / (hexEncoded(Crypto::sha256(key)) + ".item");
}

// A file or folder refused because another user could read or replace it; says which and what to do.
class NotOwnerOnly : public std::system_error {
public:
    NotOwnerOnly(const std::filesystem::path& path, Files::FileType expected)
        : std::system_error(EACCES, std::generic_category(), path.string()),
          detail(localizedFormat(expected == Files::FileType::directory
                                     ? "the keychain folder %@ is refused: it must be a folder of this user's that only "
                                       "they can open (chmod 700 %@), not a link"
                                     : "the keychain item %@ is refused: it must be a file of this user's that only they "
                                       "can read (chmod 600 %@), not a link or a second name",
                                 {path.string(), path.string()})) {}
    std::string detail;
};

// The folder exists, is ours and nobody else's; false when it is absent.
bool checkFolder(const std::filesystem::path& folder) {
    auto status = Files::linkStatus(folder);
    if (!status) return false;
    if (!isOwnerOnly(*status, Files::FileType::directory)) throw NotOwnerOnly(folder, Files::FileType::directory);
    return true;
}

struct Item {
    std::string service;
    std::string account;
    Bytes data;
};

// nullopt when there is no item; throws when the file is not a sound item of this query.
std::optional<Item> readItem(const std::filesystem::path& folder, const KeychainGenericPasswordQuery& query) {
    if (!checkFolder(folder)) return std::nullopt;
    std::filesystem::path path = itemPath(folder, query);
    if (!Files::linkStatus(path)) return std::nullopt;
    // A link is refused by name before readFile is asked to open the path.
    if (auto entry = Files::linkStatus(path); entry && entry->type == Files::FileType::symbolicLink) {
        throw NotOwnerOnly(path, Files::FileType::regular);
    }
    // The callback judges the status that readFile hands it. A link count other than 1 means the
    // file has another name, perhaps in a folder that checkFolder never saw.
    Bytes bytes = Files::readFile(path, kMaximumItemBytes, [&path](const Files::FileStatus& status) {
        if (!isOwnerOnly(status, Files::FileType::regular) || status.linkCount != 1) {
            throw NotOwnerOnly(path, Files::FileType::regular);
        }
    });
    JSONValue document = parseJSON(stringFromBytes(bytes));
    const JSONValue* service = document.find("service");
    const JSONValue* account = document.find("account");
    const JSONValue* data = document.find("data");
    // The file name is only a digest, so the stored service and account must equal the query's; a
    // file copied or renamed onto another item's name ends as decodeError.
    if (!service || !account || !data || !service->isString() || !account->isString() || !data->isString() ||
        service->asString() != query.service || account->asString() != query.account) {
        throw JSONError("keychain item does not match its name");
    }
    std::optional<Bytes> decoded = base64Decoded(data->asString());
    if (!decoded) throw JSONError("keychain item data is not base64");
    return Item{service->asString(), account->asString(), std::move(*decoded)};
}

// Replaces the item, or with `exclusive` creates it only where none exists (EEXIST): two adds of
// one item never both succeed.
void writeItem(const std::filesystem::path& folder, const KeychainGenericPasswordQuery& query, const Bytes& data,
               bool exclusive) {
    Files::createOwnerOnlyDirectories(folder);
    // Called for its throw, since a folder that already existed may belong to someone else or be
    // open to others; the answer is not needed here.
    checkFolder(folder);
    JSONObject document{{"service", query.service},
                        {"account", query.account},
                        {"synchronizable", false},
                        {"accessibility", "afterFirstUnlockThisDeviceOnly"},
                        {"data", base64Encoded(data)}};
    // An exclusive write must fail with EEXIST when the name is taken, because add recognises a
    // duplicate by that error alone.
    const Files::AtomicWriteOptions options{.permissions = 0600, .synchronize = true, .replaceExisting = !exclusive};
    Files::writeAtomically(itemPath(folder, query), writeJSON(JSONValue(std::move(document)), {.sortedKeys = true, .prettyPrinted = false, .escapeSlashes = true}),
                           options);
}

}  // namespace

// NotOwnerOnly has to be caught before the catch-all, or its explanation would be lost; both
// answer ioError. The kept text is replaced by the next refusal and not cleared by a later
// success, so it need not belong to the latest call.
template <class Operation>
KeychainStatus OwnerOnlyFileKeychain::guarded(Operation operation) {
    try {
        return operation();
    } catch (const JSONError&) {
        return Status::decodeError;
    } catch (const NotOwnerOnly& refused) {
        std::lock_guard lock(failureLock_);
        lastFailure_ = refused.detail;
        return Status::ioError;
    } catch (...) {
        return Status::ioError;
    }
}

std::optional<std::string> OwnerOnlyFileKeychain::lastFailureDetail() const {
    // Returns a copy made under the lock, as guarded may be replacing the text on another thread.
    std::lock_guard lock(failureLock_);
    return lastFailure_;
}

std::filesystem::path OwnerOnlyFileKeychain::folderIn(const std::filesystem::path& applicationSupportDirectory) {
    return applicationSupportDirectory / "Zolvat" / "Keychain";
}

std::unique_ptr<Keychain> OwnerOnlyFileKeychain::makeIn(
    const std::optional<std::filesystem::path>& applicationSupportDirectory) {
    if (!applicationSupportDirectory) return std::make_unique<UnavailableKeychain>();
    return std::make_unique<OwnerOnlyFileKeychain>(folderIn(*applicationSupportDirectory));
}

OwnerOnlyFileKeychain::OwnerOnlyFileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {}

KeychainStatus OwnerOnlyFileKeychain::copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) {
    // Cleared before any check, so that every status but success leaves the caller without data.
    data.reset();
    if (!isSupported(query)) return Status::parameterError;
    return guarded([&] {
        std::optional<Item> item = readItem(folder_, query);
        if (!item) return Status::itemNotFound;
        data = std::move(item->data);
        return Status::success;
    });
}

KeychainStatus OwnerOnlyFileKeychain::updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) {
    if (!isSupported(query)) return Status::parameterError;
    return guarded([&] {
        // The old item is read in full first, so one that is refused or malformed is reported and
        // left as it is, not overwritten.
        if (!readItem(folder_, query)) return Status::itemNotFound;
        writeItem(folder_, query, data, false);
        return Status::success;
    });
}

KeychainStatus OwnerOnlyFileKeychain::add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                                          KeychainAccessibility) {
    if (!isSupported(query)) return Status::parameterError;
    return guarded([&] {
        try {
            writeItem(folder_, query, data, true);
        } catch (const std::system_error& error) {
            // NotOwnerOnly is a system_error too, but carries EACCES, so it falls through to the
            // bare rethrow, which keeps its type and lets guarded record the detail.
            if (error.code() == std::errc::file_exists) return Status::duplicateItem;
            throw;
        }
        return Status::success;
    });
}

KeychainStatus OwnerOnlyFileKeychain::remove(const KeychainGenericPasswordQuery& query) {
    if (!isSupported(query)) return Status::parameterError;
    return guarded([&] {
        if (!checkFolder(folder_)) return Status::itemNotFound;
        std::filesystem::path path = itemPath(folder_, query);
        // Neither permissions nor contents are judged, so an item that readItem refuses can still
        // be removed; unlink takes away a link itself, not its target.
        if (!Files::linkStatus(path)) return Status::itemNotFound;
        if (::unlink(path.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "unlink");
        Files::synchronizeDirectory(folder_);
        return Status::success;
    });
}

}  // namespace zolvat::platform
