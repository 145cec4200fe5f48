/*
 * Runs the simulated rack. Start opens the pseudo-terminal and an eventfd, then a reader thread
 * polls both, decodes the processor's bytes with the version 1 or version 2 decoder, and passes
 * each complete message to Deliver. Deliver stores the message, wakes waiters, and then calls the
 * board at the destination address and the observer. Every outgoing byte goes through WriteAll
 * under write_mutex_, which feeds the wire observer and writes nothing while the line is cut.
 * Version 1 sequence state lives under v1_mutex_, and callbacks run after mutex_ is released so
 * boards can send from inside them.
 */
#include "tools/racksim/rack.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace qx::racksim {

namespace {
// Caps both received_ and frames_v1_; beyond this count the oldest entry is dropped.
constexpr std::size_t kKeptMessages = 10000;
// raw_ is not trimmed at this size: it is emptied completely before the chunk that would exceed it
// is appended.
constexpr std::size_t kKeptRaw = 1 << 20;
constexpr auto kQuietTime = std::chrono::milliseconds(500);
constexpr auto kRequestGap = std::chrono::milliseconds(600);
}  // namespace

Rack::~Rack() { Stop(); }

bool Rack::Start(const std::string& link_path, std::string* error, Protocol protocol) {
    // Stopping first joins any earlier reader thread and closes the old pty and eventfd, so Start
    // can be called again.
    Stop();
    protocol_ = protocol;
    {
        std::lock_guard g(v1_mutex_);
        // With 127 as the last number received, the first expected number is (127 + 1) % 128 = 0.
        last_received_ = 127;
        next_number_ = 0;
        acknowledging_ = true;
        repeat_due_ = false;
        repeat_requests_sent_ = 0;
        frames_v1_.clear();
    }
    if (!pty_.Open(link_path, error)) return false;
    // The eventfd only wakes the reader's poll; Stop writes to it.
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
        if (error) *error = "eventfd failed";
        pty_.Close();
        return false;
    }
    // The thread starts last, once the master and the stop descriptor are both valid for its poll.
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

void Rack::Stop() {
    // When no thread was started, nothing is joined and only the descriptors are reset.
    if (reader_.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
        reader_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    stop_fd_ = -1;
    pty_.Close();
}

void Rack::SetBoard(uint8_t board_address, std::shared_ptr<Board> board) {
    std::lock_guard lock(mutex_);
    boards_[board_address] = std::move(board);
}

void Rack::SetObserver(std::function<void(const Message&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void Rack::SetWireObserver(WireObserver observer) {
    std::lock_guard lock(wire_mutex_);
    wire_observer_ = std::move(observer);
}

// Writes until all n bytes are out, or until an error other than EINTR or EAGAIN stops it. On
// those two errors it polls up to 100 ms for POLLOUT and retries. The wire observer sees only the
// bytes actually written, and on a cut line it sees nothing.
void Rack::WriteAll(const uint8_t* data, std::size_t n) {
    std::lock_guard lock(write_mutex_);
    // The check is made under write_mutex_, so CutLine waits for a write in progress and a frame
    // is never cut in the middle.
    if (line_cut_.load()) return;
    std::size_t done = 0;
    while (done < n && pty_.master() >= 0) {
        ssize_t w = ::write(pty_.master(), data + done, n - done);
        if (w > 0) {
            done += std::size_t(w);
        } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{pty_.master(), POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            break;
        }
    }
    // write_mutex_ is still held here, so the lock order is write_mutex_ before wire_mutex_.
    std::lock_guard wire(wire_mutex_);
    if (wire_observer_ && done > 0) wire_observer_(true, data, done);
}

// The caller holds v1_mutex_. The message goes into history_ under its number before sending, so
// RepeatDue can resend it. The number advances even when drop is set, which leaves a gap the
// processor can detect. For example, number 127 is used and next_number_ wraps to 0.
void Rack::SendFrameV1Locked(const Message& message, V1Fault fault, bool drop, bool twice) {
    FrameV1 f;
    f.message = message;
    f.number = next_number_;
    // The frame carries the number of the last frame accepted from the processor.
    f.ack_rep = last_received_;
    history_[next_number_] = message;
    next_number_ = uint8_t((next_number_ + 1) % 128);
    if (drop) return;
    auto bytes = EncodeV1(f, fault);
    WriteAll(bytes.data(), bytes.size());
    if (twice) WriteAll(bytes.data(), bytes.size());
}

void Rack::Send(const Message& message, FrameFault fault) {
    if (protocol_ == Protocol::V1) {
        std::lock_guard g(v1_mutex_);
        // Only BadChecksum carries over to version 1; every other FrameFault sends a clean
        // numbered frame.
        V1Fault f = fault == FrameFault::BadChecksum ? V1Fault::BadChecksum : V1Fault::None;
        SendFrameV1Locked(message, f, false, false);
        return;
    }
    auto bytes = EncodeV2(message, fault);
    WriteAll(bytes.data(), bytes.size());
}

void Rack::SendV1(const Message& message, V1Fault fault, bool drop, bool twice) {
    std::lock_guard g(v1_mutex_);
    SendFrameV1Locked(message, fault, drop, twice);
}

void Rack::SendEmptyFrame() {
    // In version 1 an empty frame still uses up a sequence number and a history_ slot.
    if (protocol_ == Protocol::V1) {
        std::lock_guard g(v1_mutex_);
        SendFrameV1Locked(Message{}, V1Fault::None, false, false);
        return;
    }
    auto bytes = EmptyFrameV2();
    WriteAll(bytes.data(), bytes.size());
}

void Rack::SendRepeatRequest(uint8_t number) {
    std::lock_guard g(v1_mutex_);
    FrameV1 f;
    f.number = next_number_;
    // The high bit marks a repeat request and the low seven bits hold the number; for example,
    // number 5 gives 0x85.
    f.ack_rep = uint8_t(0x80 | (number & 0x7F));
    history_[next_number_] = Message{};
    next_number_ = uint8_t((next_number_ + 1) % 128);
    auto bytes = EncodeV1(f);
    WriteAll(bytes.data(), bytes.size());
}

void Rack::SetAcknowledging(bool on) {
    std::lock_guard g(v1_mutex_);
    acknowledging_ = on;
}

std::vector<FrameV1> Rack::FramesV1() const {
    std::lock_guard g(v1_mutex_);
    return frames_v1_;
}

uint8_t Rack::next_number() const {
    std::lock_guard g(v1_mutex_);
    return next_number_;
}

unsigned Rack::repeat_requests_sent() const {
    std::lock_guard g(v1_mutex_);
    return repeat_requests_sent_;
}

void Rack::SendRaw(const std::vector<uint8_t>& bytes) { WriteAll(bytes.data(), bytes.size()); }

void Rack::CutLine() {
    std::lock_guard lock(write_mutex_);  // a frame being written goes out whole first
    line_cut_.store(true);
}

// The flag is cleared before the handler runs so the handler's sends reach the line. The handler
// is copied under mutex_ and called without it, so it may call methods that take mutex_.
void Rack::RestoreLine() {
    {
        std::lock_guard lock(write_mutex_);
        line_cut_.store(false);
    }
    std::function<void(Rack&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = on_restored_;
    }
    if (handler) handler(*this);
}

void Rack::SetLineRestoredHandler(std::function<void(Rack&)> on_restored) {
    std::lock_guard lock(mutex_);
    on_restored_ = std::move(on_restored);
}

void Rack::SendWithPause(const Message& message, std::size_t split, std::chrono::milliseconds pause) {
    std::vector<uint8_t> bytes;
    // The frame is numbered here by hand, not through SendFrameV1Locked, because its bytes must be
    // written in two parts.
    if (protocol_ == Protocol::V1) {
        std::lock_guard g(v1_mutex_);
        FrameV1 f;
        f.message = message;
        f.number = next_number_;
        f.ack_rep = last_received_;
        history_[next_number_] = message;
        next_number_ = uint8_t((next_number_ + 1) % 128);
        bytes = EncodeV1(f);
    } else {
        bytes = EncodeV2(message);
    }
    // A split past the end sends the whole frame first, then an empty write after the pause.
    split = std::min(split, bytes.size());
    // Each half takes write_mutex_ separately, so another sender's bytes can fall between the two
    // halves during the pause.
    WriteAll(bytes.data(), split);
    std::this_thread::sleep_for(pause);
    WriteAll(bytes.data() + split, bytes.size() - split);
}

std::vector<Message> Rack::Received() const {
    std::lock_guard lock(mutex_);
    return {received_.begin(), received_.end()};
}

std::vector<uint8_t> Rack::RawReceived() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

void Rack::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
    raw_.clear();
}

// seen keeps the scan from testing the same message twice across wake-ups. Messages present before
// the call are matched as well.
bool Rack::WaitFor(const std::function<bool(const Message&)>& match, std::chrono::milliseconds timeout,
                   Message* found) {
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (seen > received_.size()) seen = 0;  // cleared meanwhile
        for (; seen < received_.size(); ++seen)
            if (match(received_[seen])) {
                if (found) *found = received_[seen];
                return true;
            }
        // A timeout returns false only when nothing new has arrived since the last scan; otherwise
        // the loop scans once more and then waits again.
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && seen == received_.size()) return false;
    }
}

bool Rack::WaitForRaw(const std::function<bool(const std::vector<uint8_t>&)>& match,
                      std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate gets the whole raw_ buffer, including bytes from before the call, on each
    // wake-up.
    return arrived_.wait_for(lock, timeout, [&] { return match(raw_); });
}

unsigned Rack::empty_frames() const {
    std::lock_guard lock(mutex_);
    return empty_frames_;
}

unsigned Rack::bad_frames() const {
    std::lock_guard lock(mutex_);
    return bad_frames_;
}

// Storage and lookup happen under mutex_. The board and observer run after it is released, board
// first, so they can call Send or Received.
void Rack::Deliver(const Message& message) {
    std::shared_ptr<Board> board;
    std::function<void(const Message&)> observer;
    {
        std::lock_guard lock(mutex_);
        if (received_.size() >= kKeptMessages) received_.pop_front();
        received_.push_back(message);
        auto it = boards_.find(message.dest_board());
        if (it != boards_.end()) board = it->second;
        observer = observer_;
    }
    arrived_.notify_all();
    if (board) board->OnMessage(message, *this);
    if (observer) observer(message);
}

// Callers hold v1_mutex_. Unless force is set, a second request within kRequestGap of the last one
// is skipped. The request asks for last_received_ + 1; for example, 127 gives 0x80 | 0 = 0x80.
// Like every version 1 frame, it uses up a sequence number.
void Rack::RequestRepeatLocked(bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_request_ < kRequestGap) return;
    last_request_ = now;
    ++repeat_requests_sent_;
    FrameV1 f;
    f.number = next_number_;
    f.ack_rep = uint8_t(0x80 | ((last_received_ + 1) % 128));
    history_[next_number_] = Message{};
    next_number_ = uint8_t((next_number_ + 1) % 128);
    auto bytes = EncodeV1(f);
    WriteAll(bytes.data(), bytes.size());
}

// Every decoded frame is recorded. The distance (expected - number + 128) % 128 sorts frames that
// are out of sequence: with 10 expected, number 9 gives 1, an old frame that is only acknowledged
// again, while number 12 gives 126, a gap that triggers a repeat request.
void Rack::OnFrameV1(const FrameV1& frame) {
    std::optional<Message> deliver;
    {
        std::lock_guard g(v1_mutex_);
        frames_v1_.push_back(frame);
        if (frames_v1_.size() > kKeptMessages) frames_v1_.erase(frames_v1_.begin());
        if (frame.ack_rep & 0x80) {
            // Answer after the processor's quiet time.
            repeat_due_ = true;
            // A new repeat request replaces any pending one and restarts its delay.
            repeat_from_ = frame.ack_rep & 0x7F;
            repeat_at_ = std::chrono::steady_clock::now() + kQuietTime;
        }
        const uint8_t expected = uint8_t((last_received_ + 1) % 128);
        // While a repeat is due nothing new goes out: the repeated frames carry the acknowledgement.
        const bool ack = acknowledging_ && !repeat_due_;
        if (frame.number == expected) {
            last_received_ = frame.number;
            // Shorter frames deliver no message, but they still advance last_received_ and are
            // acknowledged.
            if (frame.length >= 6) deliver = frame.message;
            if (ack) SendFrameV1Locked(Message{}, V1Fault::None, false, false);
        } else if ((expected - frame.number + 128) % 128 <= 64) {
            // A frame it already has (a repeat from the processor): only acknowledged.
            if (ack) SendFrameV1Locked(Message{}, V1Fault::None, false, false);
        } else {
            RequestRepeatLocked(false);
        }
    }
    // Delivery waits until v1_mutex_ is released, because a board replying through Send takes
    // v1_mutex_ again.
    if (deliver) Deliver(*deliver);
}

// This runs after every wake-up of the reader's poll and does nothing until repeat_at_ is reached.
// It resends from repeat_from_ up to, but not including, next_number_, with the original numbers
// and the current acknowledgement; for example, 126 with next 2 sends 126, 127, 0 and 1. Sequence
// numbers do not advance.
void Rack::RepeatDue() {
    std::lock_guard g(v1_mutex_);
    if (!repeat_due_ || std::chrono::steady_clock::now() < repeat_at_) return;
    repeat_due_ = false;
    // Everything from the requested number up to the last frame sent.
    for (uint8_t n = repeat_from_; n != next_number_; n = uint8_t((n + 1) % 128)) {
        FrameV1 f;
        f.message = history_[n];
        f.number = n;
        f.ack_rep = last_received_;
        auto bytes = EncodeV1(f);
        WriteAll(bytes.data(), bytes.size());
    }
}

void Rack::ReadLoop() {
    DecoderV2 decoder;
    DecoderV1 decoder_v1;
    uint8_t buffer[512];
    for (;;) {
        // The poll waits forever unless a version 1 repeat is pending.
        int timeout = -1;
        if (protocol_ == Protocol::V1) {
            std::lock_guard g(v1_mutex_);
            if (repeat_due_) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(repeat_at_ - std::chrono::steady_clock::now());
                // The extra millisecond makes up for truncation: 499.6 ms left truncates to 499,
                // and 500 makes sure RepeatDue finds the time reached.
                timeout = int(std::max<int64_t>(0, left.count() + 1));
            }
        }
        pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request wins over any pending data or repeat.
        if (fds[1].revents) return;
        if (protocol_ == Protocol::V1) RepeatDue();
        if (ready == 0) continue;
        if (!(fds[0].revents & POLLIN)) {
            // No processor on the line (hang-up): wait for one.
            pollfd s{stop_fd_, POLLIN, 0};
            // The short wait on the stop descriptor keeps the loop from spinning on a master that
            // never turns readable, while Stop can still end the thread.
            if (::poll(&s, 1, 20) > 0) return;
            continue;
        }
        ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n <= 0) continue;
        // Bytes read while the line is cut are counted and thrown away before they reach raw_, the
        // wire observer or a decoder.
        if (line_cut_.load()) {
            bytes_lost_ += std::size_t(n);
            // Lost on the way; the next bytes may start in the middle of a frame.
            decoder = DecoderV2{};
            decoder_v1 = DecoderV1{};
            continue;
        }
        {
            std::lock_guard wire(wire_mutex_);
            if (wire_observer_) wire_observer_(false, buffer, std::size_t(n));
        }
        {
            std::lock_guard lock(mutex_);
            if (raw_.size() + std::size_t(n) > kKeptRaw) raw_.clear();
            raw_.insert(raw_.end(), buffer, buffer + n);
        }
        // Waiters are woken once the chunk is in raw_, so WaitForRaw sees the new bytes.
        arrived_.notify_all();
        for (ssize_t i = 0; i < n; ++i) {
            if (protocol_ == Protocol::V1) {
                auto r = decoder_v1.Feed(buffer[i]);
                // mutex_ is released before v1_mutex_ is taken. The repeat request is
                // rate-limited, so a burst of damaged frames sends at most one request per gap.
                if (r.bad) {
                    {
                        std::lock_guard lock(mutex_);
                        ++bad_frames_;
                    }
                    std::lock_guard g(v1_mutex_);
                    RequestRepeatLocked(false);
                }
                if (r.frame) {
                    if (r.frame->length == 0) {
                        std::lock_guard lock(mutex_);
                        ++empty_frames_;
                    }
                    OnFrameV1(*r.frame);
                }
                continue;
            }
            auto r = decoder.Feed(buffer[i]);
            {
                std::lock_guard lock(mutex_);
                if (r.empty_frame) ++empty_frames_;
                if (r.bad_checksum) ++bad_frames_;
            }
            if (r.message) Deliver(*r.message);
        }
    }
}

}  // namespace qx::racksim
