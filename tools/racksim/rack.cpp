#include "tools/racksim/rack.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace qx::racksim {

namespace {
constexpr std::size_t kKeptMessages = 10000;
}

Rack::~Rack() { Stop(); }

bool Rack::Start(const std::string& link_path, std::string* error) {
    Stop();
    if (!pty_.Open(link_path, error)) return false;
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
        if (error) *error = "eventfd failed";
        pty_.Close();
        return false;
    }
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

void Rack::Stop() {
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

void Rack::WriteAll(const uint8_t* data, std::size_t n) {
    std::lock_guard lock(write_mutex_);
    std::size_t done = 0;
    while (done < n && pty_.master() >= 0) {
        ssize_t w = ::write(pty_.master(), data + done, n - done);
        if (w > 0) {
            done += std::size_t(w);
        } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{pty_.master(), POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

void Rack::Send(const Message& message, FrameFault fault) {
    auto bytes = EncodeV2(message, fault);
    WriteAll(bytes.data(), bytes.size());
}

void Rack::SendEmptyFrame() {
    auto bytes = EmptyFrameV2();
    WriteAll(bytes.data(), bytes.size());
}

void Rack::SendRaw(const std::vector<uint8_t>& bytes) { WriteAll(bytes.data(), bytes.size()); }

void Rack::SendWithPause(const Message& message, std::size_t split, std::chrono::milliseconds pause) {
    auto bytes = EncodeV2(message);
    split = std::min(split, bytes.size());
    WriteAll(bytes.data(), split);
    std::this_thread::sleep_for(pause);
    WriteAll(bytes.data() + split, bytes.size() - split);
}

std::vector<Message> Rack::Received() const {
    std::lock_guard lock(mutex_);
    return {received_.begin(), received_.end()};
}

void Rack::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool Rack::WaitFor(const std::function<bool(const Message&)>& match, std::chrono::milliseconds timeout,
                   Message* found) {
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; seen < received_.size(); ++seen)
            if (match(received_[seen])) {
                if (found) *found = received_[seen];
                return true;
            }
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && seen == received_.size()) return false;
        if (seen > received_.size()) seen = 0;  // cleared meanwhile
    }
}

unsigned Rack::empty_frames() const {
    std::lock_guard lock(mutex_);
    return empty_frames_;
}

unsigned Rack::bad_frames() const {
    std::lock_guard lock(mutex_);
    return bad_frames_;
}

void Rack::ReadLoop() {
    DecoderV2 decoder;
    uint8_t buffer[512];
    for (;;) {
        pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            // No processor on the line (hang-up): wait for one.
            pollfd s{stop_fd_, POLLIN, 0};
            if (::poll(&s, 1, 20) > 0) return;
            continue;
        }
        ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n; ++i) {
            auto r = decoder.Feed(buffer[i]);
            std::shared_ptr<Board> board;
            std::function<void(const Message&)> observer;
            {
                std::lock_guard lock(mutex_);
                if (r.empty_frame) ++empty_frames_;
                if (r.bad_checksum) ++bad_frames_;
                if (!r.message) continue;
                if (received_.size() >= kKeptMessages) received_.pop_front();
                received_.push_back(*r.message);
                auto it = boards_.find(r.message->dest_board());
                if (it != boards_.end()) board = it->second;
                observer = observer_;
            }
            arrived_.notify_all();
            if (board) board->OnMessage(*r.message, *this);
            if (observer) observer(*r.message);
        }
    }
}

}  // namespace qx::racksim
