// The companion keys' figures in a software TPM (swtpm): how long the key store takes to come up,
// a signature, a public-key read and a key agreement, and what a companion session opening costs
// the main loop in TPM work (the service signs its hello and its lease, then reads its signing
// public key for the inbound channel). Run by hand; not a test.
//
//   tpm_benchmark [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/P256.hpp"
#include "platform/linux/TPMSecureEnclave.hpp"
#include "tests/support/SoftwareTPM.hpp"

namespace {

using namespace zolvat;
using SteadyClock = std::chrono::steady_clock;

double milliseconds(SteadyClock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Figures {
    double median = 0;
    double longest = 0;
};

Figures measure(int rounds, const std::function<void()>& operation) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto started = SteadyClock::now();
        operation();
        times.push_back(milliseconds(SteadyClock::now() - started));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void report(const char* what, const Figures& figures) {
    std::printf("%-40s median %7.2f ms, longest %7.2f ms\n", what, figures.median, figures.longest);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::stoi(argv[1])) : 50;
    testing::SoftwareTPM tpm;
    if (!tpm.start()) {
        std::fprintf(stderr, "swtpm is not installed or did not start\n");
        return 1;
    }
    const auto started = SteadyClock::now();
    platform::TPMSecureEnclave enclave(tpm.tctiConfiguration());
    std::printf("%-40s %7.2f ms\n", "key store up (probe)", milliseconds(SteadyClock::now() - started));
    if (!enclave.isAvailable()) {
        std::fprintf(stderr, "the software TPM does not answer\n");
        return 1;
    }
    const Bytes signing = enclave.makeSigningKey();
    const Bytes agreement = enclave.makeKeyAgreementKey();
    const Bytes message(200, 7);
    const Bytes peer = P256KeyAgreementPrivateKey::generate().publicKey().x963Representation();

    report("sign", measure(rounds, [&] { (void)enclave.sign(signing, message); }));
    report("signing public key", measure(rounds, [&] { (void)enclave.signingPublicKey(signing); }));
    report("agree", measure(rounds, [&] { (void)enclave.agree(agreement, peer); }));
    report("session opening (2 signs, 1 key read)", measure(rounds, [&] {
               (void)enclave.sign(signing, message);
               (void)enclave.sign(signing, message);
               (void)enclave.signingPublicKey(signing);
           }));
    return 0;
}
