/*
 * Assembles a Python template for dbusmock from three pieces and runs it as the Secret Service on
 * the given bus. The constructor joins the prompt's answer, the methods that lead to the prompt
 * and the common template, whose load function picks up the first two as module globals, and then
 * starts the mock on that script. The mock records the calls clients make, and the two query
 * methods search that record as text.
 */
#include "tests/support/UnansweredSecretPrompt.hpp"

#include <string>

namespace zolvat::testing {

namespace {

// Must stay the same as the path spelled out in the scripts below, because the mock is asked for
// the calls of this one object.
constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/p1";

// The service's template; the methods that lead to the prompt are added after it.
constexpr const char* kTemplate = R"(
import dbus
BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False

def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('OpenSession', 'sv', 'vo',
         'if args[0] != "plain": raise dbus.exceptions.DBusException("no", name="org.freedesktop.DBus.Error.NotSupported")\n'
         'ret = (dbus.String("", variant_level=1), dbus.ObjectPath("/org/freedesktop/secrets/session/s1"))'),
    ] + PROMPTING_METHODS)
    mock.AddObject('/org/freedesktop/secrets/session/s1', 'org.freedesktop.Secret.Session', {}, [('Close', '', '', '')])
    mock.AddObject('/org/freedesktop/secrets/prompt/p1', 'org.freedesktop.Secret.Prompt', {}, [
        ('Prompt', 's', '', PROMPT_ANSWER),
        # As a keyring does: a dismissed prompt completes, dismissed.
        ('Dismiss', '', '', 'self.EmitSignal("org.freedesktop.Secret.Prompt", "Completed", "bv", [True, dbus.ObjectPath("/", variant_level=1)])'),
    ])
)";

// The search finds nothing and the alias reads as "/", which stands for no collection, so a client
// that stores has to create one. CreateCollection then answers "/" with a prompt path: the outcome
// comes only from the prompt.
constexpr const char* kMakingTheDefaultCollection = R"(
PROMPTING_METHODS = [
    ('SearchItems', 'a{ss}', 'aoao', 'ret = (dbus.Array([], signature="o"), dbus.Array([], signature="o"))'),
    ('ReadAlias', 's', 'o', 'ret = dbus.ObjectPath("/")'),
    ('CreateCollection', 'a{sv}s', 'oo',
     'ret = (dbus.ObjectPath("/"), dbus.ObjectPath("/org/freedesktop/secrets/prompt/p1"))'),
]
)";

// The item is in the second list, the locked one. Unlock reports nothing unlocked yet and names
// the prompt to run.
constexpr const char* kUnlockingTheItem = R"(
PROMPTING_METHODS = [
    ('SearchItems', 'a{ss}', 'aoao',
     'ret = (dbus.Array([], signature="o"), dbus.Array([dbus.ObjectPath("/org/freedesktop/secrets/collection/login/1")], signature="o"))'),
    ('Unlock', 'ao', 'aoo', 'ret = (dbus.Array([], signature="o"), dbus.ObjectPath("/org/freedesktop/secrets/prompt/p1"))'),
]
)";

}  // namespace

SecretServiceWithUnansweredPrompt::SecretServiceWithUnansweredPrompt(const PrivateMessageBus& sessionBus, Asks asks,
                                                                     Answer answer) {
    const auto script = folder_ / "secrets.py";
    // A dismissed prompt's result has the type of what it was for: an unlock's list of objects,
    // a collection's object.
    const std::string dismissedResult = asks == Asks::toUnlockTheItem ? "dbus.Array([], signature=\"o\", variant_level=1)"
                                                                      : "dbus.ObjectPath(\"/\", variant_level=1)";
    // With an empty body, Prompt returns and is recorded, but Completed follows only after
    // Dismiss. In the other case Prompt itself emits Completed, with True for dismissed.
    const std::string promptAnswer =
        answer == Answer::dismissedByThePerson
            ? "PROMPT_ANSWER = 'self.EmitSignal(\"org.freedesktop.Secret.Prompt\", \"Completed\", \"bv\", [True, " +
                  dismissedResult + "])'\n"
            : "PROMPT_ANSWER = ''\n";
    writeTextFile(script, promptAnswer +
                              std::string(asks == Asks::toUnlockTheItem ? kUnlockingTheItem : kMakingTheDefaultCollection) +
                              kTemplate);
    // Given the path of an existing .py file, dbusmock loads that file as the template, so the
    // script has to be written before this. The last value, false, selects the session bus.
    service_ = std::make_unique<DBusMockService>(
        sessionBus, DBusMockService::Template{script.string(), "org.freedesktop.secrets", "/org/freedesktop/secrets", false});
}

// service_ is declared after folder_, so the mock is stopped before the folder with its script is
// removed.
SecretServiceWithUnansweredPrompt::~SecretServiceWithUnansweredPrompt() = default;

// The name is matched together with the quotes gdbus prints around strings, so "Prompt" is not
// found inside a longer name.
bool SecretServiceWithUnansweredPrompt::promptCalled(const char* method) const {
    return service_->mock("GetCalls", {}, kPromptPath).find(std::string("'") + method + "'") != std::string::npos;
}

bool SecretServiceWithUnansweredPrompt::serviceCalled(const char* method) const {
    return service_->mock("GetCalls", {}, "/org/freedesktop/secrets").find(std::string("'") + method + "'") !=
           std::string::npos;
}

}  // namespace zolvat::testing
