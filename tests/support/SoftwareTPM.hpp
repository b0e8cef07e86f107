#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// A software TPM 2.0 (swtpm) of its own for one test, on private sockets in a fresh folder, started
// up and with seeds of its own: a key made in one instance loads into no other. `start` answers
// false when swtpm is not installed or does not come up.
class SoftwareTPM {
public:
    SoftwareTPM() = default;
    ~SoftwareTPM();
    SoftwareTPM(const SoftwareTPM&) = delete;
    SoftwareTPM& operator=(const SoftwareTPM&) = delete;

    bool start();
    // Resets the TPM as a reboot or a resume from hibernation does: powered on again and started
    // up, its seeds kept and every object a client had loaded gone. False when it does not answer.
    bool reset();
    // The TCTI loader's name of this TPM.
    std::string tctiConfiguration() const { return "swtpm:path=" + (folder_ / "tpm.socket").string(); }

private:
    TemporaryDirectory folder_{"zolvat-swtpm"};
    pid_t pid_ = -1;
};

}  // namespace zolvat::testing
