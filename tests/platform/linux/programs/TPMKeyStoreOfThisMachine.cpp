// Makes the key store of this machine over the TPM device given, as the application does, and
// says where it keeps new keys; what it reports on the standard error stream is left for the test
// to read.
//
//   tpm_key_store_of_this_machine <device>
#include <cstdio>

#include "platform/linux/TPMSecureEnclave.hpp"

int main(int argc, char** argv) {
    using Case = zolvat::platform::SoftwareKeyReason::Case;
    if (argc != 2) return 64;
    const auto store = zolvat::platform::TPMSecureEnclave::makeForThisMachine(argv[1]);
    if (store->bindsNewKeysToThisMachine()) {
        std::printf("in the TPM\n");
        return 0;
    }
    const zolvat::platform::SoftwareKeyReason reason = store->whyNewKeysAreInSoftware();
    switch (reason.kind) {
        case Case::noUsableHardware: std::printf("in software: no usable TPM\n"); break;
        case Case::hardwareNotPermitted:
            std::printf("in software: %s not permitted, group \"%s\"\n", reason.device.c_str(), reason.deviceGroup.c_str());
            break;
        case Case::madeBeforeHardwareWasUsable: std::printf("in software: made before\n"); break;
    }
    return 0;
}
