/*
 * Hands out sessions that share the service's scripted content and request log. A test sets the
 * content first, and may change it between responses, since each one reads it afresh.
 */
#include "tests/support/FakeLanguageModelService.hpp"

namespace zolvat::testing {

namespace {

class FakeSession final : public platform::LanguageModelSession {
public:
    FakeSession(FakeLanguageModelService& owner, std::string instructions)
        : owner_(owner), instructions_(std::move(instructions)) {}

    JSONValue respond(const std::string& prompt, const platform::GenerationSchema& schema,
                      bool includeSchemaInPrompt) override {
        // Logged before the content check, so a request that fails is still seen.
        owner_.requests.push_back({instructions_, prompt, schema.typeName, includeSchemaInPrompt});
        if (!owner_.content) {
            throw platform::LanguageModelError(platform::LanguageModelError::Case::generationFailed, "scripted failure");
        }
        return *owner_.content;
    }

private:
    // A reference, not a copy: the service must outlive its sessions.
    FakeLanguageModelService& owner_;
    std::string instructions_;
};

}  // namespace

std::unique_ptr<platform::LanguageModelSession> FakeLanguageModelService::makeSession(const std::string& instructions) {
    ++sessionsOpened;
    return std::make_unique<FakeSession>(*this, instructions);
}

}  // namespace zolvat::testing
