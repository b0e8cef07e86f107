// The suite's installer with what the shipped one fixes given on its command line instead, for the
// tests' stand-in for pkexec:
//   suite_installer_under_test <source bundle> <destination root> <trusted key (DER file)>
//                              <system bus address> [install|remove|restart <property list>]

#include <iostream>

#include "base/Files.hpp"
#include "daemons/suite-install/SuiteInstaller.hpp"
#include "platform/linux/MessageBus.hpp"

using namespace zolvat;

int main(int argc, char** argv) {
    if (argc < 5) return SuiteInstaller::usage;
    try {
        std::string failure;
        auto systemBus = platform::MessageBus::connect(platform::MessageBus::Kind::system, argv[4], failure);
        SuiteInstaller installer({argv[1], argv[2],
                                  P256SigningPublicKey::fromDERRepresentation(Files::readFile(argv[3], 4096)),
                                  suiteInstallerAskingUser(), systemBus.get()});
        if (argc == 5) return installer.runCommands(std::cin, std::cout, std::cerr);
        return installer.run(std::vector<std::string>(argv + 5, argv + argc), std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "suite_installer_under_test: " << error.what() << "\n";
        return SuiteInstaller::failed;
    }
}
