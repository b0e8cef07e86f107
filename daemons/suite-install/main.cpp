// zolvat-suite-install: installs, restarts or removes daemons of the privileged suite as root: the
// one its command line names, or without one each that a line of its input names, answering each
// line with its status. The application runs it through pkexec, which asks for the administrator's
// password, clears the environment and names the asking user in PKEXEC_UID. It copies only from
// the bundle it runs from and writes only to the suite's fixed places.

#include <unistd.h>

#include <iostream>
#include <string_view>

#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "daemons/suite-install/SuiteInstaller.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/linux/MessageBus.hpp"

using namespace zolvat;

int main(int argc, char** argv) {
    try {
        if (::geteuid() != 0) {
            std::cerr << "zolvat-suite-install: run it as root, through pkexec\n";
            return SuiteInstaller::failed;
        }
        // The system's own bus, whatever the environment says.
        std::string failure;
        auto systemBus = platform::MessageBus::connect(platform::MessageBus::Kind::system,
                                                       "unix:path=/run/dbus/system_bus_socket", failure);
        SuiteInstaller installer({suiteInstallerSourceBundle(PrivilegedExecutableLayout::currentExecutableURL()), "/",
                                  P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()), suiteInstallerAskingUser(),
                                  systemBus.get()});
        if (argc == 1) return installer.runCommands(std::cin, std::cout, std::cerr);
        return installer.run(std::vector<std::string>(argv + 1, argv + argc), std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "zolvat-suite-install: " << error.what() << "\n";
        return SuiteInstaller::failed;
    }
}
