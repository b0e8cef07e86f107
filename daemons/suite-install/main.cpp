// zolvat-suite-install: installs, restarts or removes one daemon of the privileged suite as root.
// The application runs it through pkexec, which asks for the administrator's password, clears the
// environment and names the asking user in PKEXEC_UID. It copies only from the bundle it runs from
// and writes only to the suite's fixed places.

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
        return installer.run(std::vector<std::string>(argv + 1, argv + argc), std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "zolvat-suite-install: " << error.what() << "\n";
        return SuiteInstaller::failed;
    }
}
