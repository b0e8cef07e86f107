// zolvat-bench: the fast paths measured against a reference run in the same process, each printed
// as a ratio. Run by hand on the release build:
//   zolvat-bench companion            a companion packet's open against the raw AEAD of its bytes
//   zolvat-bench identity <program>   verifying a signed program the first time and again
//   zolvat-bench archive              the mission archive's save at its full bounds (a main-loop
//                                     stall today) and its write volume per hour of mission

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/P256.hpp"
#include "base/SymmetricCrypto.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionInboundChannel.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/LinuxCodeIdentityService.hpp"

using namespace zolvat;
using Microseconds = std::chrono::duration<double, std::micro>;

namespace {

// The median of `rounds` timed runs of `body(round)`.
Microseconds median(std::size_t rounds, const std::function<void(std::size_t)>& body) {
    std::vector<Microseconds> times;
    times.reserve(rounds);
    for (std::size_t round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        body(round);
        times.emplace_back(std::chrono::steady_clock::now() - start);
    }
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(rounds / 2), times.end());
    return times[rounds / 2];
}

void report(const char* what, Microseconds measured, Microseconds reference, const char* referenceName) {
    std::printf("%-44s %10.2f us   %-28s %10.2f us   ratio %6.2f\n", what, measured.count(), referenceName,
                reference.count(), measured.count() / reference.count());
}

int companion() {
    constexpr std::size_t rounds = 1000;  // within the replay guard's sequence jump
    const std::int64_t now = 1'750'000'001'000;
    const UUID macID = UUID::random(), phoneID = UUID::random(), sessionID = UUID::random();
    const P256SigningPrivateKey macKey = P256SigningPrivateKey::generate();
    const SymmetricKey key = SymmetricKey::random(32);
    auto grant = ZolvatCompanionCapabilityLease::issue(
        macID, phoneID, {ZolvatCompanionCapability::statusReadSummary, ZolvatCompanionCapability::missionRequestDisplayWake},
        now - 1000, now + 600000, Bytes(32, 1), makeZolvatCompanionSigner(macKey));

    std::vector<ZolvatCompanionEncryptedPacket> packets;
    std::vector<Bytes> headers;
    for (std::size_t i = 0; i < rounds; ++i) {
        packets.push_back(ZolvatCompanionEncryptedPacket::seal(
            {ZolvatCompanionMessage::RequestStatus{UUID::random()}}, sessionID, phoneID, i + 1, now, now + 60000, grant.id, key));
        auto header = packets.back().header();
        headers.push_back(ZolvatCompanionCanonicalJSON::encode(header));
    }
    ZolvatCompanionInboundChannel channel(sessionID, phoneID, macID, grant, macKey.publicKey().x963Representation(), key);

    Microseconds raw = median(rounds, [&](std::size_t i) { (void)ChaChaPoly::open(packets[i].sealedPayload, key, headers[i]); });
    Microseconds open = median(rounds, [&](std::size_t i) { (void)channel.open(packets[i], now); });
    report("companion packet open (verified lease)", open, raw, "raw AEAD of the same bytes");
    return 0;
}

int identity(const char* program) {
    platform::LinuxCodeIdentityService service(P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()));
    Microseconds first = median(1, [&](std::size_t) { (void)service.staticCodeSigningInformation(program); });
    Microseconds again = median(101, [&](std::size_t) { (void)service.staticCodeSigningInformation(program); });
    report("verifying the program again", again, first, "verifying it the first time");
    return 0;
}

int archive() {
    // A running mission is evaluated, and the archive saved, every 10 s.
    constexpr double evaluationSeconds = 10;
    Date now = Date::fromTimeIntervalSince1970(1'750'000'000);
    MissionRuntime runtime;
    auto snapshot = SafetySnapshot::make(80.0, true, ThermalPressure::nominal, false);
    for (std::size_t i = 0; i < MissionRuntime::maximumReceipts; ++i) {
        runtime.startMission("Nightly backup " + std::to_string(i), MissionOrigin::manual, now, 600,
                             MissionLeaseMode::fixed);
        for (int j = 0; j < 4; ++j) runtime.evaluateSafety(snapshot, now = now + evaluationSeconds);
        runtime.completeMission(now = now + evaluationSeconds);
    }
    runtime.startMission("Render", MissionOrigin::mcp, now, 600, MissionLeaseMode::rollingUntilStopped);
    while (runtime.evidence().size() < MissionRuntime::maximumEvidence) runtime.evaluateSafety(snapshot, now = now + 1);

    std::string folder = (std::filesystem::temp_directory_path() / "zolvat-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("no temporary folder");
    MissionArchiveStore store(std::filesystem::path(folder) / "Zolvat" / "mission-runtime.json");
    Microseconds save = median(31, [&](std::size_t) {
        runtime.evaluateSafety(snapshot, now = now + evaluationSeconds);
        store.save(runtime);
    });
    const auto bytes = std::filesystem::file_size(store.fileURL());
    std::filesystem::remove_all(folder);
    std::printf("mission archive at full bounds: %.2f MB a save; save on the calling thread %.2f ms (median)\n",
                static_cast<double>(bytes) / 1e6, save.count() / 1000);
    std::printf("written per hour of mission (a save every %.0f s): %.1f MB\n", evaluationSeconds,
                static_cast<double>(bytes) * 3600 / evaluationSeconds / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string section = argc > 1 ? argv[1] : "";
    try {
        if (section == "companion") return companion();
        if (section == "identity" && argc > 2) return identity(argv[2]);
        if (section == "archive") return archive();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zolvat-bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: zolvat-bench companion | identity <signed program> | archive\n");
    return 2;
}
