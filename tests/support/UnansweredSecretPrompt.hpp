#pragma once

#include <memory>

#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// A Secret Service (dbusmock's, on a private session bus) whose keyring asks the person in a prompt
// whose window never reaches them, so the prompt completes only when it is dismissed; or one the
// person dismisses (Cancel) as soon as it shows.
class SecretServiceWithUnansweredPrompt {
public:
    enum class Asks {
        // No default collection yet: a store makes one, which needs the prompt.
        toMakeTheDefaultCollection,
        // The one item is locked: a lookup unlocks it, which needs the prompt.
        toUnlockTheItem,
    };

    enum class Answer { never, dismissedByThePerson };

    // Returns once the service owns its name.
    SecretServiceWithUnansweredPrompt(const PrivateMessageBus& sessionBus, Asks asks, Answer answer = Answer::never);
    ~SecretServiceWithUnansweredPrompt();

    // Whether the prompt's method ("Prompt", "Dismiss") has been called.
    bool promptCalled(const char* method) const;
    // Whether the service's own method (say "CreateItem") has been called.
    bool serviceCalled(const char* method) const;

private:
    TemporaryDirectory folder_{"zolvat-secrets"};
    std::unique_ptr<DBusMockService> service_;
};

}  // namespace zolvat::testing
