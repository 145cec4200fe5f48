// What a soak must find after its calls, from the processor's side: no call
// in progress, no timeslot reserved on the DX or held by a port, no
// conversation counted, and no complaint in the log. Read through
// `qxctl status --json` and the log file, and printed as the soak's report.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rack_exchange.h"

namespace qx::test {

struct SoakFigures {
    int calls_in_progress = -1, clos_made = -1;
    int timeslots_reserved = -1, timeslots_connected = -1, ports_with_timeslot = -1;
    int conversations_now = -1, conversations_total = -1;
    std::vector<std::string> error_lines;
    std::string status;  // the status as read, for failure messages
};

// Lines a technician would read as something gone wrong: the numbered
// messages of a refusal or a failure, and exceptions.
inline bool IsErrorLine(const std::string& line) {
    static const std::regex complaint(R"(Exception|[Ee]rror|Unexpected event|Unknown HDLC|buffer full|: #\d)");
    // Start-up and board messages that are no complaint.
    static const std::regex fine(R"(Software rev|CP Running|Mode file: .* copied OK|Test tick of)");
    return std::regex_search(line, complaint) && !std::regex_search(line, fine);
}

inline int JsonNumber(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":(-?\\d+)"))) return -1;
    return std::stoi(m[1]);
}

// `qxctl status --json` of the running processor ("" when it did not answer).
inline std::string StatusJson(const RackExchange& ex) {
    const std::string out = ex.dir / ".soak-status";
    Child c({"/bin/sh", "-c", "exec \"$@\" > \"$QXCTL_OUT\"", "sh", QxctlPath(), "-C", ex.dir.path(), "status",
             "--json"},
            ex.dir.path(), {{"QXCTL_OUT", out}});
    return c.Wait() == 0 ? ReadText(out) : std::string();
}

inline SoakFigures ReadSoakFigures(const RackExchange& ex, std::size_t log_from = 0) {
    SoakFigures f;
    f.status = StatusJson(ex);
    std::smatch m;
    if (std::regex_search(f.status, m, std::regex(R"("calls":\[([^\]]*)\])")))
        f.calls_in_progress = m[1].length() == 0 ? 0 : int(std::count(m[1].first, m[1].second, '{') / 3);
    f.clos_made = JsonNumber(f.status, "clos_made");
    f.timeslots_reserved = JsonNumber(f.status, "timeslots_reserved");
    f.timeslots_connected = JsonNumber(f.status, "timeslots_connected");
    f.ports_with_timeslot = JsonNumber(f.status, "ports_with_timeslot");
    f.conversations_now = JsonNumber(f.status, "now");
    f.conversations_total = JsonNumber(f.status, "total");
    const std::string log = ex.Log();
    std::istringstream in(log_from < log.size() ? log.substr(log_from) : std::string());
    for (std::string line; std::getline(in, line);)
        if (IsErrorLine(line)) f.error_lines.push_back(line);
    return f;
}

// Waits until the processor has closed every call, then expects nothing
// left over; prints the figures as the soak's report.
inline SoakFigures ExpectAllBackToIdle(const RackExchange& ex, std::chrono::milliseconds limit) {
    SoakFigures f;
    Eventually([&] {
        f = ReadSoakFigures(ex);
        return f.calls_in_progress == 0 && f.conversations_now == 0 && f.timeslots_reserved <= 0 &&
               f.ports_with_timeslot == 0;
    }, limit);
    EXPECT_EQ(f.calls_in_progress, 0) << f.status;
    EXPECT_EQ(f.conversations_now, 0) << f.status;
    EXPECT_LE(f.timeslots_reserved, 0) << f.status;  // -1: the exchange has no DX
    EXPECT_LE(f.timeslots_connected, 0) << f.status;
    EXPECT_EQ(f.ports_with_timeslot, 0) << f.status;
    std::string shown;
    for (std::size_t i = 0; i < f.error_lines.size() && i < 20; ++i) shown += f.error_lines[i] + "\n";
    EXPECT_TRUE(f.error_lines.empty()) << f.error_lines.size() << " error lines in the log, the first:\n" << shown;
    fmt::print("soak: after the calls: {} calls in progress ({} CLOs made), {} timeslots reserved and {} connected "
               "on the DX, {} ports holding a timeslot, {} conversations now of {} in all, {} error lines in the log\n",
               f.calls_in_progress, f.clos_made, f.timeslots_reserved, f.timeslots_connected, f.ports_with_timeslot,
               f.conversations_now, f.conversations_total, f.error_lines.size());
    return f;
}

}  // namespace qx::test
