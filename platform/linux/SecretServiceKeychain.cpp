#include "platform/linux/SecretServiceKeychain.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/OwnerOnlyFileKeychain.hpp"
#include "platform/StoreOfRecordKeychain.hpp"

namespace zolvat::platform {

namespace {

const SecretSchema kGenericPasswordSchema = {
    "com.mervadon.zolvat.GenericPassword",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() { g_clear_error(&error); }
    std::string message() const { return error != nullptr ? error->message : "unknown failure"; }
};

// The attributes of one item; the strings stay the query's.
struct Attributes {
    explicit Attributes(const KeychainGenericPasswordQuery& query)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    GHashTable* table;
};

// Every instance of the application on the session bus asks for this name before a lookup and
// the store that depends on it, so that two of them never both find an item missing and add it.
constexpr const char* kItemWriterName = "com.mervadon.zolvat.KeychainWriter";
constexpr auto kItemWriterWait = std::chrono::seconds(5);

// Sends RequestName or ReleaseName for kItemWriterName; the bus's answer code, 0 when it failed.
guint32 callBusName(GDBusConnection* connection, const char* method, GVariant* parameters,
                    GCancellable* cancellable = nullptr) {
    GErrorHolder error;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, cancellable, &error.error);
    if (reply == nullptr) return 0;
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code;
}

// The unique name that owns the Secret Service's name now; empty when none does.
std::string currentOwner(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return {};
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    std::string owner = name != nullptr ? name : "";
    g_variant_unref(reply);
    return owner;
}

// The keyring's words when its unlock prompt was dismissed or could not be shown: the item is
// there, and nothing of it could be read.
constexpr const char* kStayedLocked = "the login keyring stayed locked";

// How long start-up waits for the Secret Service to open a session. A service that owns its name
// but never answers would otherwise hold the program for the bus's default of 25 seconds.
constexpr auto kOpenLimit = std::chrono::seconds(3);

// Cancels `cancellable` once `limit` has passed, unless this is gone first.
class CancelAfter {
public:
    CancelAfter(GCancellable* cancellable, std::chrono::milliseconds limit)
        : thread_([this, cancellable, limit] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, limit, [&] { return done_; })) g_cancellable_cancel(cancellable);
          }) {}
    ~CancelAfter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

struct SecretServiceKeychain::Service {
    ~Service() {
        if (service != nullptr) g_object_unref(service);
        if (connection != nullptr) g_object_unref(connection);
        if (writerConnection != nullptr) {
            g_dbus_connection_close_sync(writerConnection, nullptr, nullptr);
            g_object_unref(writerConnection);
        }
    }
    GDBusConnection* connection = nullptr;
    SecretService* service = nullptr;
    // Who owned the Secret Service's name when `service` was opened.
    std::string owner;
    // A connection of this keychain's own (not the process's shared one), so that the bus tells
    // this keychain's hold on kItemWriterName from any other's, and ends it with the process.
    GDBusConnection* writerConnection = nullptr;
};

// Holds kItemWriterName on the keychain's own connection while it lives.
class SecretServiceKeychain::ItemWriterHold {
public:
    ItemWriterHold(GDBusConnection* connection, GCancellable* cancellable) : connection_(connection) {
        constexpr guint32 doNotQueue = 4, primaryOwner = 1;
        const auto deadline = std::chrono::steady_clock::now() + kItemWriterWait;
        do {
            if (callBusName(connection_, "RequestName", g_variant_new("(su)", kItemWriterName, doNotQueue),
                            cancellable) == primaryOwner) {
                held_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline && !g_cancellable_is_cancelled(cancellable));
    }
    ~ItemWriterHold() {
        if (held_) callBusName(connection_, "ReleaseName", g_variant_new("(s)", kItemWriterName));
    }
    ItemWriterHold(const ItemWriterHold&) = delete;
    ItemWriterHold& operator=(const ItemWriterHold&) = delete;

    bool held() const { return held_; }

private:
    GDBusConnection* connection_;
    bool held_ = false;
};

std::unique_ptr<SecretServiceKeychain> SecretServiceKeychain::open(std::string& failure) {
    // Only a bus the session names: GLib would otherwise launch one of its own for the display.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
        (runtime == nullptr || !std::filesystem::exists(std::filesystem::path(runtime) / "bus"))) {
        failure = "no session bus";
        return nullptr;
    }
    auto service = std::make_unique<Service>();
    GErrorHolder error;
    service->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (service->connection == nullptr) {
        failure = "no session bus: " + error.message();
        return nullptr;
    }
    // The session bus going away must not end the program, as it would by default.
    g_dbus_connection_set_exit_on_close(service->connection, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (address != nullptr) {
        service->writerConnection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error.error);
        g_free(address);
    }
    if (service->writerConnection == nullptr) {
        failure = "no session bus: " + error.message();
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(service->writerConnection, FALSE);
    if (!openSecretService(*service, failure)) return nullptr;
    return std::unique_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(service)));
}

bool SecretServiceKeychain::openSecretService(Service& service, std::string& failure) {
    if (service.service != nullptr) g_object_unref(std::exchange(service.service, nullptr));
    service.owner = currentOwner(service.connection);
    // Opening a session is the first call the service must answer: without a service it fails, and
    // a service that does not answer in time counts as none.
    GErrorHolder error;
    GCancellable* limit = g_cancellable_new();
    {
        CancelAfter cancelAtLimit(limit, kOpenLimit);
        service.service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, limit,
                                                   &error.error);
    }
    const bool expired = g_cancellable_is_cancelled(limit);
    g_object_unref(limit);
    if (service.service == nullptr) {
        failure = expired ? "the Secret Service did not answer within " + std::to_string(kOpenLimit.count()) + " seconds"
                          : "no Secret Service on the session bus: " + error.message();
        return false;
    }
    // A service started at need by the opening has its owner only now.
    if (service.owner.empty()) service.owner = currentOwner(service.connection);
    return true;
}

KeychainStatus SecretServiceKeychain::followServiceOwner() {
    // A keyring that restarted (or was replaced) serves under a new owner of its name; the session
    // and the proxies of the one before answer nothing any more.
    const std::string owner = currentOwner(service_->connection);
    if (!owner.empty() && owner == service_->owner) return KeychainStatusCode::success;
    std::string failure;
    if (!openSecretService(*service_, failure)) return fail(failure);
    return KeychainStatusCode::success;
}

// The cancellable of the calls begun now, held for one operation.
class SecretServiceKeychain::OperationCancellable {
public:
    explicit OperationCancellable(SecretServiceKeychain& keychain) {
        std::lock_guard lock(keychain.cancellableMutex_);
        cancellable_ = G_CANCELLABLE(g_object_ref(keychain.cancellable_));
    }
    ~OperationCancellable() { g_object_unref(cancellable_); }
    OperationCancellable(const OperationCancellable&) = delete;
    OperationCancellable& operator=(const OperationCancellable&) = delete;
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
};

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Service> service)
    : service_(std::move(service)), cancellable_(g_cancellable_new()) {}

SecretServiceKeychain::~SecretServiceKeychain() { g_object_unref(cancellable_); }

void SecretServiceKeychain::cancelPendingOperations() {
    std::lock_guard lock(cancellableMutex_);
    g_cancellable_cancel(G_CANCELLABLE(cancellable_));
    g_object_unref(cancellable_);
    cancellable_ = g_cancellable_new();
}

KeychainStatus SecretServiceKeychain::lookup(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) {
    data.reset();
    Attributes attributes(query);
    OperationCancellable cancellable(*this);
    GErrorHolder error;
    SecretValue* value = secret_service_lookup_sync(service_->service, &kGenericPasswordSchema, attributes.table,
                                                    cancellable.get(), &error.error);
    if (error.error != nullptr) return fail(error.message());
    if (value == nullptr) {
        // libsecret answers a dismissed unlock prompt, or a keyring with no one to ask, as it
        // answers no item: only an item that is not there at all is none.
        switch (lockedItemSearch(query, cancellable.get())) {
            case ItemSearch::none: return KeychainStatusCode::itemNotFound;
            case ItemSearch::locked: return fail(kStayedLocked);
            case ItemSearch::failed: break;
        }
        return KeychainStatusCode::ioError;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    data.emplace(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return KeychainStatusCode::success;
}

SecretServiceKeychain::ItemSearch SecretServiceKeychain::lockedItemSearch(const KeychainGenericPasswordQuery& query,
                                                                          void* cancellable) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", query.service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", query.account.c_str());
    GErrorHolder error;
    GVariant* reply = g_dbus_connection_call_sync(
        service_->connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1,
        static_cast<GCancellable*>(cancellable), &error.error);
    if (reply == nullptr) {
        fail(error.message());
        return ItemSearch::failed;
    }
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const bool found = g_variant_n_children(unlocked) + g_variant_n_children(locked) > 0;
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return found ? ItemSearch::locked : ItemSearch::none;
}

KeychainStatus SecretServiceKeychain::store(const KeychainGenericPasswordQuery& query, const Bytes& data) {
    Attributes attributes(query);
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                         "application/octet-stream");
    const std::string label = "Zolvat: " + query.service + " (" + query.account + ")";
    OperationCancellable cancellable(*this);
    GErrorHolder error;
    const gboolean stored = secret_service_store_sync(service_->service, &kGenericPasswordSchema, attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                      cancellable.get(), &error.error);
    secret_value_unref(value);
    return stored ? KeychainStatusCode::success : fail(error.message());
}

KeychainStatus SecretServiceKeychain::fail(const std::string& message) {
    std::lock_guard lock(failureLock_);
    lastFailure_ = message;
    return KeychainStatusCode::ioError;
}

std::optional<std::string> SecretServiceKeychain::lastFailureDetail() const {
    std::lock_guard lock(failureLock_);
    return lastFailure_;
}

KeychainStatus SecretServiceKeychain::copyData(const KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) {
    std::lock_guard lock(mutex_);
    data.reset();
    if (KeychainStatus status = followServiceOwner(); status != KeychainStatusCode::success) return status;
    return lookup(query, data);
}

KeychainStatus SecretServiceKeychain::updateData(const KeychainGenericPasswordQuery& query, const Bytes& data) {
    std::lock_guard lock(mutex_);
    if (KeychainStatus status = followServiceOwner(); status != KeychainStatusCode::success) return status;
    OperationCancellable cancellable(*this);
    ItemWriterHold writer(service_->writerConnection, cancellable.get());
    if (!writer.held()) return KeychainStatusCode::ioError;
    std::optional<Bytes> existing;
    KeychainStatus status = lookup(query, existing);
    if (status != KeychainStatusCode::success) return status;
    // Storing under the same attributes replaces the item's secret.
    return store(query, data);
}

KeychainStatus SecretServiceKeychain::add(const KeychainGenericPasswordQuery& query, const Bytes& data,
                                          KeychainAccessibility) {
    std::lock_guard lock(mutex_);
    if (KeychainStatus status = followServiceOwner(); status != KeychainStatusCode::success) return status;
    OperationCancellable cancellable(*this);
    ItemWriterHold writer(service_->writerConnection, cancellable.get());
    if (!writer.held()) return KeychainStatusCode::ioError;
    std::optional<Bytes> existing;
    KeychainStatus status = lookup(query, existing);
    if (status == KeychainStatusCode::success) return KeychainStatusCode::duplicateItem;
    if (status != KeychainStatusCode::itemNotFound) return status;
    return store(query, data);
}

KeychainStatus SecretServiceKeychain::remove(const KeychainGenericPasswordQuery& query) {
    std::lock_guard lock(mutex_);
    if (KeychainStatus status = followServiceOwner(); status != KeychainStatusCode::success) return status;
    Attributes attributes(query);
    OperationCancellable cancellable(*this);
    GErrorHolder error;
    const gboolean removed = secret_service_clear_sync(service_->service, &kGenericPasswordSchema, attributes.table,
                                                       cancellable.get(), &error.error);
    if (error.error != nullptr) return fail(error.message());
    if (removed) return KeychainStatusCode::success;
    switch (lockedItemSearch(query, cancellable.get())) {
        case ItemSearch::none: return KeychainStatusCode::itemNotFound;
        case ItemSearch::locked: return fail(kStayedLocked);
        case ItemSearch::failed: break;
    }
    return KeychainStatusCode::ioError;
}

ChosenKeychain ChosenKeychain::choose(const std::optional<std::filesystem::path>& applicationSupportDirectory) {
    ChosenKeychain chosen;
    std::unique_ptr<Keychain> secretService = SecretServiceKeychain::open(chosen.secretServiceFailure);
    chosen.source = secretService ? "Secret Service" : applicationSupportDirectory ? "owner-only files" : "unavailable";
    if (!applicationSupportDirectory) {
        // Without a home there is nowhere to record a store, and no files to fall back on.
        chosen.keychain = secretService ? std::move(secretService) : std::make_unique<UnavailableKeychain>();
        return chosen;
    }
    chosen.keychain = std::make_unique<StoreOfRecordKeychain>(
        [](std::string& failure) -> std::unique_ptr<Keychain> { return SecretServiceKeychain::open(failure); },
        std::move(secretService), OwnerOnlyFileKeychain::folderIn(*applicationSupportDirectory));
    return chosen;
}

}  // namespace zolvat::platform
