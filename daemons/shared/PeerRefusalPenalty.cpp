/*
 * Keeps a refill-over-time allowance of refusals for each peer and parks the connections of peers
 * that have used theirs up. Accepting code asks admits() first and calls recordRefusal() when its
 * examination fails; only the latter spends the allowance. A background thread closes the parked
 * connections when their time comes. One lock guards the tables and the queue, and a condition
 * variable wakes the thread for new entries and for the end.
 */
#include "daemons/shared/PeerRefusalPenalty.hpp"

#include <unistd.h>

#include <algorithm>

namespace zolvat {

// The thread is the last member declared, so everything it uses is built before it starts.
PeerRefusalPenalty::PeerRefusalPenalty() : releaser_([this] { releaseDue(); }) {}

PeerRefusalPenalty::~PeerRefusalPenalty() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    releaser_.join();
    // The releaser has been joined, so what it left in the queue is closed here without waiting
    // for its time.
    for (const Held& connection : held_) ::close(connection.descriptor);
}

PeerRefusalPenalty::Allowance& PeerRefusalPenalty::allowanceOf(Peer peer, Clock::time_point now) {
    auto [entry, added] = allowances_.try_emplace(peer, Allowance{burst, now});
    Allowance& allowance = entry->second;
    const std::chrono::duration<double> elapsed = now - allowance.updated;
    // Callers take `now` before the lock, so an older time can arrive after a newer one; it must
    // not move `updated` back.
    if (elapsed.count() > 0) {
        // With 0.5 left and 2 seconds gone, 0.5 + 2 * 2 gives 4.5; a long rest stops at `burst`.
        allowance.refusals = std::min(burst, allowance.refusals + elapsed.count() * refusalsPerSecond);
        allowance.updated = now;
    }
    return allowance;
}

bool PeerRefusalPenalty::admits(Peer peer, int descriptor, Clock::time_point now) {
    {
        std::lock_guard guard(lock_);
        Allowance& allowance = allowanceOf(peer, now);
        if (allowance.refusals >= 1) {
            // A user back to his whole allowance is forgotten: the table holds only the slowed.
            if (allowance.refusals >= burst) allowances_.erase(peer);
            return true;
        }
        std::size_t& held = heldByPeer_[peer];
        if (held < heldPerUser) {
            ++held;
            held_.push_back({now + holdTime, peer, descriptor});
            // The queue owns the connection now; -1 keeps the code below from closing it.
            descriptor = -1;
        }
    }
    if (descriptor >= 0) {
        ::close(descriptor);
        // Slept outside the lock, so other threads can still record refusals and the releaser can
        // still close what is due.
        std::this_thread::sleep_for(closedPause);
    } else {
        changed_.notify_all();
    }
    return false;
}

void PeerRefusalPenalty::recordRefusal(Peer peer, Clock::time_point now) {
    std::lock_guard guard(lock_);
    Allowance& allowance = allowanceOf(peer, now);
    // Stopping at zero means many refusals at once leave no debt: half a second later the peer has
    // one again.
    allowance.refusals = std::max(0.0, allowance.refusals - 1);
}

std::size_t PeerRefusalPenalty::heldCount() {
    std::lock_guard guard(lock_);
    return held_.size();
}

void PeerRefusalPenalty::releaseDue() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (held_.empty()) {
            changed_.wait(guard);
            continue;
        }
        // Woken before the time, by a notice or for no reason: go round again to look at
        // `stopping_` and the queue's front.
        if (changed_.wait_until(guard, held_.front().release) == std::cv_status::no_timeout) continue;
        while (!held_.empty() && held_.front().release <= Clock::now()) {
            const Held due = held_.front();
            held_.pop_front();
            if (--heldByPeer_[due.peer] == 0) heldByPeer_.erase(due.peer);
            ::close(due.descriptor);
        }
    }
}

}  // namespace zolvat
