#pragma once

// A keychain for tests: the real owner-only files in a temporary folder, with a status to answer
// instead per operation, and reads and writes that can be held as for a prompt nobody answers.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/OwnerOnlyFileKeychain.hpp"

namespace zolvat::testing {

// The real keychain in a temporary folder, with one status to answer instead, per operation.
class SwitchableKeychain final : public platform::Keychain {
public:
    explicit SwitchableKeychain(std::filesystem::path folder) : keychain_(std::move(folder)) {}
    std::optional<platform::KeychainStatus> failCopy, failAdd, failUpdate, failRemove;
    // What the keychain says besides its status, as the Secret Service does.
    std::optional<std::string> failureDetail;

    platform::KeychainStorage storage() const override { return keychain_.storage(); }
    platform::KeychainStatus copyData(const platform::KeychainGenericPasswordQuery& query, std::optional<Bytes>& data) override {
        if (held(heldReads_)) return platform::KeychainStatusCode::ioError;
        return failCopy ? *failCopy : keychain_.copyData(query, data);
    }
    platform::KeychainStatus updateData(const platform::KeychainGenericPasswordQuery& query, const Bytes& data) override {
        return failUpdate ? *failUpdate : keychain_.updateData(query, data);
    }
    platform::KeychainStatus add(const platform::KeychainGenericPasswordQuery& query, const Bytes& data,
                                 platform::KeychainAccessibility accessibility) override {
        if (held(heldWrites_)) return platform::KeychainStatusCode::ioError;
        return failAdd ? *failAdd : keychain_.add(query, data, accessibility);
    }
    platform::KeychainStatus remove(const platform::KeychainGenericPasswordQuery& query) override {
        if (held(heldWrites_)) return platform::KeychainStatusCode::ioError;
        return failRemove ? *failRemove : keychain_.remove(query);
    }
    std::optional<std::string> lastFailureDetail() const override { return failureDetail; }

    // While held, an add or a remove waits, as for a prompt nobody answers, until its operations
    // are cancelled.
    void holdWrites(bool held) {
        std::lock_guard lock(mutex_);
        heldWrites_ = held;
    }
    // The same for a lookup, as a locked collection's unlock prompt holds it.
    void holdReads(bool held) {
        std::lock_guard lock(mutex_);
        heldReads_ = held;
    }
    // The held calls now waiting.
    int heldCalls() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Lets the held calls now waiting go on to the keychain, as a prompt answered late does.
    void answerHeldCalls() {
        std::lock_guard lock(mutex_);
        ++answers_;
        changed_.notify_all();
    }
    void cancelPendingOperations() override {
        std::lock_guard lock(mutex_);
        ++cancellations_;
        changed_.notify_all();
    }

private:
    bool held(const bool& kind) {
        std::unique_lock lock(mutex_);
        if (!kind) return false;
        ++waiting_;
        const int cancellation = cancellations_;
        const int answer = answers_;
        changed_.wait(lock, [&] { return cancellations_ != cancellation || answers_ != answer; });
        --waiting_;
        return cancellations_ != cancellation;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool heldWrites_ = false;
    bool heldReads_ = false;
    int waiting_ = 0;
    int answers_ = 0;
    int cancellations_ = 0;
    platform::OwnerOnlyFileKeychain keychain_;
};

}  // namespace zolvat::testing
