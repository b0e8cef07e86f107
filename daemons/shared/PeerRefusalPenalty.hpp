#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zolvat {

// Slows the peers of a user whose connections keep being refused, so that no local user can make
// a root service spend its time refusing him: each user may be refused `burst` times at once and
// then `refusalsPerSecond` times a second. Beyond that, his new connections get no session thread
// and no look at /proc: each is held open unanswered for `holdTime` (a client waiting for an answer
// waits that long before it tries again) and then closed; one beyond `heldPerUser` is closed at once,
// after which the caller's accept loop rests for `closedPause`, so that the rest of a flood of
// connections waits in the kernel's queue instead of costing the service an accept each.
//
// A peer that passes the service's cheap checks for its own client is counted apart from the rest
// of its user's programs: however many of those keep being refused, the service's client is not
// slowed for them (only for refusals of peers that passed those checks too). A peer running the
// very file whose code verified is counted apart once more: an altered copy of the client passes
// the cheap checks, and only what failed the verification pays for its refusals.
class PeerRefusalPenalty {
public:
    using Clock = std::chrono::steady_clock;

    // What a new connection's peer shows before anything that costs: nothing, the service's
    // client's cheap marks, or the file of code that verified as the client's.
    enum class Claim { anyProgram, serviceClient, verifiedClient };
    struct Peer {
        uid_t user;
        Claim claim;
        auto operator<=>(const Peer&) const = default;
    };

    static constexpr double burst = 8;
    static constexpr double refusalsPerSecond = 2;
    static constexpr std::chrono::milliseconds holdTime{1000};
    static constexpr std::size_t heldPerUser = 32;
    static constexpr std::chrono::milliseconds closedPause{5};

    PeerRefusalPenalty();
    // Closes every connection still held.
    ~PeerRefusalPenalty();
    PeerRefusalPenalty(const PeerRefusalPenalty&) = delete;
    PeerRefusalPenalty& operator=(const PeerRefusalPenalty&) = delete;

    // Whether a new connection of `user` may be examined; when not, the penalty takes the
    // descriptor (holds it, then closes it, or closes it at once and returns after `closedPause`).
    // Any thread.
    bool admits(Peer peer, int descriptor, Clock::time_point now = Clock::now());
    // `peer` was refused. Any thread.
    void recordRefusal(Peer peer, Clock::time_point now = Clock::now());

    // Connections held now.
    std::size_t heldCount();

private:
    struct Allowance {
        double refusals = burst;
        Clock::time_point updated;
    };
    struct Held {
        Clock::time_point release;
        Peer peer;
        int descriptor;
    };

    Allowance& allowanceOf(Peer peer, Clock::time_point now);  // under lock_
    void releaseDue();

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Peer, Allowance> allowances_;
    std::deque<Held> held_;  // in order of release
    std::map<Peer, std::size_t> heldByPeer_;
    bool stopping_ = false;
    std::thread releaser_;
};

}  // namespace zolvat
