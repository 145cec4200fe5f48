// WriteLog and the log window's logic: every subsystem's one log writer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/layout.h"
#include "platform/clock.h"
#include "processor/frame/processor_time.h"

namespace qx::frame {

constexpr std::size_t kMaxLogText = 250;
constexpr std::size_t kStampWidth = 24;
constexpr long long kLogFileLimit = 1'000'000;

// Told of every change to the log memo (the Qt log window mirrors it). Called
// under the log's lock from any thread: must not block and must not log.
class LogMemoObserver {
public:
    virtual ~LogMemoObserver() = default;
    virtual void LineAppended(std::string_view line) = 0;
    virtual void FirstLineRemoved() = 0;
};

// The log window's memo: one empty line at start, then every logged line;
// once more than 50 lines have been added, each new line removes the first.
class LogMemo {
public:
    static constexpr int kCounterLimit = 50;
    // The steady state holds 52 lines; one more place for the line being added.
    static constexpr int kCapacity = kCounterLimit + 3;

    LogMemo();
    void Add(std::string_view line);
    std::vector<std::string> Lines() const;
    void SetObserver(LogMemoObserver* observer);

private:
    using Line = char[kStampWidth + kMaxLogText + 1];
    mutable std::mutex mutex_;
    Line lines_[kCapacity];
    int first_ = 0;
    int count_ = 0;
    uint32_t counter_ = 0;
    LogMemoObserver* observer_ = nullptr;
};

class Logger {
public:
    // `file_path`: the log file; the clock paces the waits.
    Logger(std::string file_path, platform::Clock& clock);

    // The mapped configuration, for log_level; nullptr: no filter.
    void SetConfig(const SYSTEM_CONFIG* config) { config_.store(config); }
    // From here on the log window exists and lines reach it.
    void SetMemo(LogMemo* memo) { memo_.store(memo); }

    // True when the line was appended to the file.
    bool Write(std::string_view text, int level);
    const std::string& file_path() const { return path_; }

private:
    const std::string path_;
    platform::Clock& clock_;
    std::atomic<const SYSTEM_CONFIG*> config_{nullptr};
    std::atomic<LogMemo*> memo_{nullptr};
    // Only one writer at a time; a caller gives up after about 200 ms. (A
    // condition variable rather than std::timed_mutex: the sanitizers know it.)
    bool AcquireWriter();
    void ReleaseWriter();
    void FileFailed(LogMemo& memo, const char* stamp, int error);
    bool file_failing_ = false;  // only the writer touches it
    std::mutex writer_mutex_;
    std::condition_variable writer_free_;
    bool writer_busy_ = false;
};

// The process-wide logger that WriteLog uses (none: WriteLog returns false).
void InstallLogger(Logger* logger);
Logger* InstalledLogger();

bool WriteLog(std::string_view text, int level);
// printf-style: formats into a bounded buffer, then WriteLog. Texts longer
// than 250 characters are dropped by WriteLog, as every over-long text is.
bool LogF(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A reason the processor will not start: logged like any line and said on
// standard error too, the only place a service manager's journal looks.
void LogRefusal(std::string_view text, int level);
void LogRefusalF(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qx::frame
