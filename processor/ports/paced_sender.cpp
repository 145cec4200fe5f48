/*
 * Runs one thread that sends held port messages when they fall due. Under the shared mutex, ports
 * decide whether each message goes directly, is held or must sleep. A port calls SpaceNextLocked
 * to ask for a gap and HoldOrWaitLocked before each send. Held entries form one chain per port,
 * ordered by seq, and only each chain's head may be sent. After a send, SentLocked times the
 * chain's next entry from the real send time plus its gap, and hands a leftover gap back to the
 * port's deadline. Forget detaches a port that is going away without dropping its held messages.
 */
#include "processor/ports/paced_sender.h"

#include <algorithm>
#include <system_error>

#include "processor/link/hdlc_routing.h"
#include "processor/ports/basic_qxt.h"

namespace qx::ports {

namespace {
// Rounds up so a wait never ends before the due time and spins: 1500 us gives 2 ms, and zero or
// negative gives 0.
platform::Millis CeilMs(int64_t us) { return platform::Millis(us <= 0 ? 0 : (us + 999) / 1000); }
}  // namespace

int64_t PacingNowUs(const platform::Clock& clock) {
    using namespace std::chrono;
    if (dynamic_cast<const platform::RealClock*>(&clock))
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    return duration_cast<microseconds>(clock.WallNow().time_since_epoch()).count();
}

// A capacity of 0 becomes 1 and 1000 becomes kCapacity, so slots at or past capacity_ are never
// used.
PacedSender::PacedSender(platform::Clock& clock, int capacity)
    : clock_(clock), capacity_(std::clamp(capacity, 1, kCapacity)) {}

PacedSender::~PacedSender() { Stop(); }

bool PacedSender::Start() {
    std::lock_guard g(mutex_);
    if (running_) return true;
    stopping_ = false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    running_ = true;
    return true;
}

void PacedSender::Stop() {
    {
        std::lock_guard g(mutex_);
        if (!running_) return;
        stopping_ = true;
        changed_.notify_all();
    }
    // The mutex is released before joining so Run can still send what is held; Run exits only once
    // nothing is left.
    thread_.join();
    std::lock_guard g(mutex_);
    running_ = false;
    ++sent_count_;
    changed_.notify_all();
}

int PacedSender::Held() const {
    std::lock_guard g(mutex_);
    return count_;
}

void PacedSender::SpaceNextLocked(TBASIC_QXT_CLASS& port, int64_t gap_us) {
    // While the port has held messages, the gap stays pending: it goes onto its next held message,
    // or is applied after its last one is sent. Otherwise it extends the deadline, e.g. now
    // 1,000,000 us and gap 20,000 us give 1,020,000 unless already later.
    if (port.pacedHeld_ > 0)
        port.pendingGapUs_ = std::max(port.pendingGapUs_, gap_us);
    else
        port.spaceUntilUs_ = std::max(port.spaceUntilUs_, PacingNowUs(clock_) + gap_us);
}

bool PacedSender::HoldOrWaitLocked(std::unique_lock<std::mutex>& lock, TBASIC_QXT_CLASS& port,
                                   const frame::HdlcMessage& message, int32_t board, int32_t task) {
    for (;;) {
        const int64_t now = PacingNowUs(clock_);
        if (port.pacedHeld_ == 0 && now >= port.spaceUntilUs_) return false;
        if (AcceptingLocked() && !FullLocked()) {
            HoldLocked(port, message, board, task);
            return true;
        }
        // Full, or no sender: sleep as before, still behind the port's own
        // held messages. A sent message frees a slot and may end the wait.
        const uint64_t seen = sent_count_;
        // With held messages ahead of it the port has no deadline to wait for, so it polls every
        // 50 ms.
        const int64_t wait_us = port.pacedHeld_ > 0 ? 50'000 : port.spaceUntilUs_ - now;
        clock_.WaitFor(lock, changed_, CeilMs(wait_us), [&] { return sent_count_ != seen; });
    }
}

void PacedSender::HoldLocked(TBASIC_QXT_CLASS& port, const frame::HdlcMessage& message, int32_t board,
                             int32_t task) {
    // Callers check FullLocked first; with count_ below capacity_ and only slots below capacity_
    // ever used, a free slot is found there.
    int slot = 0;
    while (entries_[slot].used) ++slot;
    Entry& e = entries_[slot];
    e.used = true;
    e.in_flight = false;
    e.key = &port;
    e.port = &port;
    e.link = port.env_.link;
    e.board = board;
    e.task = task;
    e.index = port.index;
    // The first held message waits for the port's deadline; later ones
    // follow their predecessor (with a gap when one was asked for).
    e.due_us = port.pacedHeld_ == 0 ? port.spaceUntilUs_ : 0;
    e.gap_us = port.pacedHeld_ == 0 ? 0 : port.pendingGapUs_;
    e.seq = next_seq_++;
    e.message = message;
    port.pendingGapUs_ = 0;
    ++port.pacedHeld_;
    ++count_;
    // Bumping generation_ wakes Run from a wait on a later due time, since this entry may be due
    // sooner.
    ++generation_;
    changed_.notify_all();
}

int PacedSender::NextLocked() const {
    int best = -1;
    for (int i = 0; i < capacity_; ++i) {
        const Entry& e = entries_[i];
        if (!e.used) continue;
        if (e.in_flight) return -1;  // one at a time
        // An entry is its port's head when no used entry with the same key has a smaller seq;
        // among heads the earliest due wins, and ties go to the lower seq.
        bool head = true;
        for (int j = 0; j < capacity_ && head; ++j)
            head = !(entries_[j].used && entries_[j].key == e.key && entries_[j].seq < e.seq);
        if (!head) continue;
        if (best < 0 || e.due_us < entries_[best].due_us ||
            (e.due_us == entries_[best].due_us && e.seq < entries_[best].seq))
            best = i;
    }
    return best;
}

void PacedSender::SentLocked(int slot, int64_t sent_us) {
    Entry& e = entries_[slot];
    // The chain is followed by key, not by port, so entries of a forgotten port stay in order.
    const void* key = e.key;
    TBASIC_QXT_CLASS* port = e.port;
    e.used = e.in_flight = false;
    e.port = nullptr;
    --count_;
    // The port's next held message keeps its gap from this one.
    int next = -1;
    for (int i = 0; i < capacity_; ++i)
        if (entries_[i].used && entries_[i].key == key && (next < 0 || entries_[i].seq < entries_[next].seq)) next = i;
    // Example: sent at 5,000,000 us, with the next entry's gap 30,000 us and due 0, gives due
    // 5,030,000.
    if (next >= 0) entries_[next].due_us = std::max(entries_[next].due_us, sent_us + entries_[next].gap_us);
    // A gap asked for after the last held message was queued moves to the port's own deadline once
    // nothing of the port is held.
    if (port && --port->pacedHeld_ == 0 && port->pendingGapUs_ > 0) {
        port->spaceUntilUs_ = std::max(port->spaceUntilUs_, sent_us + port->pendingGapUs_);
        port->pendingGapUs_ = 0;
    }
    ++sent_count_;
    changed_.notify_all();
}

void PacedSender::Forget(TBASIC_QXT_CLASS& port) {
    std::unique_lock lock(mutex_);
    // Run uses the port pointer without the mutex while an entry is in flight, so this waits for
    // that send to finish before detaching.
    changed_.wait(lock, [&] {
        for (int i = 0; i < capacity_; ++i)
            if (entries_[i].used && entries_[i].in_flight && entries_[i].port == &port) return false;
        return true;
    });
    // Detached entries are still sent on their link, but PacedSent is not called and no port
    // counter changes.
    for (int i = 0; i < capacity_; ++i)
        if (entries_[i].used && entries_[i].port == &port) entries_[i].port = nullptr;
}

void PacedSender::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const int slot = NextLocked();
        if (slot < 0) {
            if (stopping_) break;
            changed_.wait(lock, [&] { return count_ > 0 || stopping_; });
            continue;
        }
        Entry& e = entries_[slot];
        const int64_t now = PacingNowUs(clock_);
        if (e.due_us > now) {
            // Also at a stop: what is held still keeps its spacing.
            const uint64_t seen = generation_;
            // Waking on generation_ lets a newly held message that is due sooner go first.
            clock_.WaitFor(lock, changed_, CeilMs(e.due_us - now), [&] { return generation_ != seen; });
            continue;
        }
        e.in_flight = true;
        frame::SerialLink* link = e.link;
        TBASIC_QXT_CLASS* port = e.port;  // kept alive by Forget while in flight
        const int32_t board = e.board, task = e.task, index = e.index;
        const frame::HdlcMessage message = e.message;
        lock.unlock();
        // Logs the "#01" line itself when the link refuses.
        if (link::TransmitFromPort(*link, board, task, index, message) && port) port->PacedSent(message, board, task);
        const int64_t sent = PacingNowUs(clock_);
        lock.lock();
        SentLocked(slot, sent);
    }
}

}  // namespace qx::ports
