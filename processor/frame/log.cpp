/*
 * Keeps the processor's log in two places: a fixed ring of lines in memory that the log window
 * shows, and an appended file. Logger::Write filters by the configured level, admits one writer at
 * a time and stamps the line. It always puts the line in the memo, then tries the file, reporting
 * a spell of file failures once and the recovery once. LogF and LogRefusalF format into a bounded
 * buffer first. The installed logger is process-wide, and null refuses every write.
 */
#include "processor/frame/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qx::frame {

// The memo starts with one empty line, so count_ is at least one from here on.
LogMemo::LogMemo() {
    lines_[0][0] = '\0';
    count_ = 1;
}

void LogMemo::Add(std::string_view line) {
    std::lock_guard g(mutex_);
    // The new line goes just past the last one: e.g. with first_ 3 and count_ 4 it lands in slot 7
    // modulo kCapacity. A line longer than a slot is cut to leave room for the NUL.
    Line& slot = lines_[(first_ + count_) % kCapacity];
    std::size_t n = std::min(line.size(), sizeof slot - 1);
    if (n) std::memcpy(slot, line.data(), n);
    slot[n] = '\0';
    ++count_;
    // Observers are called on the writer's thread with mutex_ held, so an observer must not call
    // back into the memo.
    if (observer_) observer_->LineAppended(std::string_view(slot, n));
    // Until counter_ passes kCounterLimit the memo only grows; afterwards each added line drops
    // the oldest, keeping count_ fixed.
    if (counter_ > kCounterLimit) {
        first_ = (first_ + 1) % kCapacity;
        --count_;
        if (observer_) observer_->FirstLineRemoved();
    } else {
        ++counter_;
    }
}

std::vector<std::string> LogMemo::Lines() const {
    std::lock_guard g(mutex_);
    std::vector<std::string> out;
    out.reserve(count_);
    for (int i = 0; i < count_; ++i) out.emplace_back(lines_[(first_ + i) % kCapacity]);
    return out;
}

void LogMemo::SetObserver(LogMemoObserver* observer) {
    std::lock_guard g(mutex_);
    observer_ = observer;
}

Logger::Logger(std::string file_path, platform::Clock& clock) : path_(std::move(file_path)), clock_(clock) {}

bool Logger::Write(std::string_view text, int level) {
    if (const SYSTEM_CONFIG* c = config_.load()) {
        // With no configuration yet there is no level filter; a level above the configured one is
        // refused before anything is written.
        if (level > static_cast<int8_t>(c->header.log_level)) return false;
    }
    LogMemo* memo = memo_.load();
    if (memo == nullptr) {
        // No log window yet: the caller waits out the writer's two retries.
        clock_.SleepFor(std::chrono::milliseconds(200));
        return false;
    }
    // Only one writer at a time. One that waits over 200 ms is refused and its line is lost, memo
    // included. The Release guard frees the writer slot on every return below.
    if (!AcquireWriter()) return false;
    struct Release {
        Logger* self;
        ~Release() { self->ReleaseWriter(); }
    } release{this};

    // The file is created when missing; it grows only while under the limit.
    FILE* file = std::fopen(path_.c_str(), "a+");
    // errno is captured at once, before fstat or any other call can change it.
    const int open_error = file ? 0 : errno;
    bool allowed = false;
    if (file != nullptr) {
        struct stat st{};
        // A file at or past kLogFileLimit is not appended to, and this does not count as a
        // failure.
        allowed = ::fstat(::fileno(file), &st) == 0 && st.st_size < kLogFileLimit;
    }
    // An over-long text is refused whole rather than cut, and never reaches the memo.
    if (text.size() > kMaxLogText) {
        if (file) std::fclose(file);
        return false;
    }
    char line[kStampWidth + kMaxLogText + 2];
    char stamp[kStampLength + 1];
    FormatDateTime(ProcessorTime.load(), stamp);
    // The stamp fills the start of a kStampWidth column padded with spaces, and the text follows
    // at that fixed offset.
    std::memset(line, ' ', kStampWidth);
    std::memcpy(line, stamp, kStampLength);
    if (!text.empty()) std::memcpy(line + kStampWidth, text.data(), text.size());
    std::size_t length = kStampWidth + text.size();
    // The memo gets the line before the file is tried, so a failing or full file loses nothing in
    // the window.
    memo->Add(std::string_view(line, length));
    if (!file) {
        FileFailed(*memo, stamp, open_error);
        return false;
    }
    if (!allowed) {
        std::fclose(file);
        return false;
    }
    if (file_failing_) {
        // Said once the file takes lines again, before the line itself.
        char note[kStampWidth + 120];
        int n = std::snprintf(note, sizeof note, "%-*sLog file written again; lines in between are only in the log window\n",
                              int(kStampWidth), stamp);
        if (n > 0) std::fwrite(note, 1, std::min<std::size_t>(std::size_t(n), sizeof note - 1), file);
    }
    line[length] = '\n';
    bool written = std::fwrite(line, 1, length + 1, file) == length + 1;
    // Cleared so a leftover errno is not mistaken for a close failure. fclose also flushes, so a
    // late write error shows here; with no errno, EIO is reported.
    errno = 0;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        FileFailed(*memo, stamp, errno ? errno : EIO);
        return false;
    }
    // Success ends a failure spell. The note in the file came before this line, and standard error
    // hears of it once.
    if (file_failing_) {
        file_failing_ = false;
        std::fprintf(stderr, "QXproces: log file %s written again\n", path_.c_str());
    }
    return true;
}

// A refused log write loses nothing else: the line stays in the log window.
// Said once per spell, in the window and on standard error (the journal).
void Logger::FileFailed(LogMemo& memo, const char* stamp, int error) {
    // Only the first failure of a spell is reported; later ones return quietly until a write
    // succeeds.
    if (file_failing_) return;
    file_failing_ = true;
    char note[kStampWidth + 200];
    int n = std::snprintf(note, sizeof note, "%-*sLog file cannot be written: %.120s", int(kStampWidth), stamp,
                          std::strerror(error));
    if (n > 0) memo.Add(std::string_view(note, std::min<std::size_t>(std::size_t(n), sizeof note - 1)));
    std::fprintf(stderr, "QXproces: log file %s cannot be written: %s\n", path_.c_str(), std::strerror(error));
}

bool Logger::AcquireWriter() {
    std::unique_lock lock(writer_mutex_);
    // Waits at most 200 ms for writer_busy_ to clear.
    if (!writer_free_.wait_for(lock, std::chrono::milliseconds(200), [this] { return !writer_busy_; })) return false;
    writer_busy_ = true;
    return true;
}

void Logger::ReleaseWriter() {
    {
        std::lock_guard g(writer_mutex_);
        writer_busy_ = false;
    }
    // Notified after the lock is released.
    writer_free_.notify_one();
}

namespace {
// Process-wide; null makes WriteLog refuse every line.
std::atomic<Logger*> installed{nullptr};
}

void InstallLogger(Logger* logger) { installed.store(logger); }
Logger* InstalledLogger() { return installed.load(); }

bool WriteLog(std::string_view text, int level) {
    Logger* logger = installed.load();
    return logger != nullptr && logger->Write(text, level);
}

namespace {

// Formats into `buffer`; false when the text does not fit (dropped like any
// over-long text).
bool FormatLine(char (&buffer)[kMaxLogText + 64], std::size_t* length, const char* format, va_list args) {
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // vsnprintf returns the full length it needed, so a result at or above the buffer size means
    // the text was cut, and it is dropped.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    *length = static_cast<std::size_t>(n);
    return true;
}

}  // namespace

bool LogF(int level, const char* format, ...) {
    char buffer[kMaxLogText + 64];
    std::size_t n = 0;
    va_list args;
    va_start(args, format);
    const bool fits = FormatLine(buffer, &n, format, args);
    va_end(args);
    return fits && WriteLog(std::string_view(buffer, n), level);
}

// Unlike WriteLog, the text also goes to standard error, flushed at once.
void LogRefusal(std::string_view text, int level) {
    WriteLog(text, level);
    // Whatever the log level or the log file's state.
    std::fprintf(stderr, "QXproces: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

void LogRefusalF(int level, const char* format, ...) {
    char buffer[kMaxLogText + 64];
    std::size_t n = 0;
    va_list args;
    va_start(args, format);
    const bool fits = FormatLine(buffer, &n, format, args);
    va_end(args);
    // A text that does not fit the buffer is dropped everywhere, standard error included.
    if (fits) LogRefusal(std::string_view(buffer, n), level);
}

}  // namespace qx::frame
