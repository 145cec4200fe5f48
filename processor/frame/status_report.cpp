/*
 * Builds the answer to status requests on the control socket. CollectStatus fills a StatusReport
 * from three sources: the window's caption and labels, the shared conversation counters, and
 * whatever the installed source adds. The report renders either as aligned text or as one JSON
 * object ending in a newline. The source is held under a mutex, and a collection calls it while
 * holding that mutex.
 */
#include "processor/frame/status_report.h"

#include <fmt/format.h>

#include <mutex>

#include "config/product.h"
#include "processor/frame/shared.h"

namespace qx::frame {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Configuration texts are ASCII; anything else is shown escaped, never as broken UTF-8.
                if (c < 0x20 || c >= 0x7f) out += fmt::format("\\u{:04x}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {
// A party without a timeslot (-1) shows as a dash.
std::string Timeslot(int t) { return t < 0 ? "-" : std::to_string(t); }
}  // namespace

std::string StatusReport::Text() const {
    std::string out = fmt::format("{} {}  {}\n", program, version, caption);
    // Names are padded to the longest one so the label texts line up in one column.
    std::size_t width = 0;
    for (auto& l : labels) width = std::max(width, l.name.size());
    for (auto& l : labels) out += fmt::format("  {:<{}}  {}\n", l.name, width, l.text);
    out += fmt::format("Registry: {}{}\n", registry_state, registry_operating ? " (operating)" : "");
    out += "Rack:\n";
    if (boards.empty()) out += "  no boards\n";
    // Rack and slot are stored from 0 and shown from 1: rack 0 slot 9 prints as rack 1 slot 10.
    for (auto& s : boards)
        out += fmt::format("  rack {} slot {:>2}  {:<20}  {}\n", s.rack + 1, s.slot + 1, s.board, s.status);
    out += "Power supplies:\n";
    if (!power_installed) out += "  no power communication installed\n";
    for (auto& p : supplies) out += fmt::format("  supply {}  {}\n", p.index, p.state);
    out += fmt::format("Calls: {} in progress, {} conversations now, {} in all ({} CLOs made)\n", calls.size(),
                       conversations_now, conversations_total, clos_made);
    for (auto& c : calls)
        out += fmt::format("  CLO {:>3}  {:<24}  A {:<8} ts {:>2}  B {:<8} ts {:>2}  {}s\n", c.clo, c.state,
                           c.a.present ? c.a.number : "-", Timeslot(c.a.timeslot),
                           c.b.present ? c.b.number : "-", Timeslot(c.b.timeslot), c.duration);
    // A negative reservation count means no DX control, so only the port count is printed.
    if (timeslots_reserved < 0)
        out += fmt::format("Switching: no DX, {} ports hold a timeslot\n", ports_with_timeslot);
    else
        out += fmt::format("Switching: {} timeslots reserved, {} connected, {} ports hold a timeslot\n",
                           timeslots_reserved, timeslots_connected, ports_with_timeslot);
    return out;
}

// Hand-built JSON: every text goes through JsonString, doubled braces in the fmt formats are
// literal braces, and the labels become one object keyed by label name.
std::string StatusReport::Json() const {
    std::string out = "{";
    out += "\"program\":" + JsonString(program) + ",\"version\":" + JsonString(version) +
           ",\"caption\":" + JsonString(caption) + ",\"labels\":{";
    for (std::size_t i = 0; i < labels.size(); ++i)
        out += (i ? "," : "") + JsonString(labels[i].name) + ":" + JsonString(labels[i].text);
    out += fmt::format("}},\"conversations\":{{\"now\":{},\"total\":{}}}", conversations_now, conversations_total);
    out += ",\"registry\":{\"state\":" + JsonString(registry_state) +
           ",\"operating\":" + (registry_operating ? "true" : "false") + "}";
    out += ",\"rack\":[";
    for (std::size_t i = 0; i < boards.size(); ++i)
        out += fmt::format("{}{{\"rack\":{},\"slot\":{},\"board\":{},\"status\":{}}}", i ? "," : "",
                           boards[i].rack + 1, boards[i].slot + 1, JsonString(boards[i].board),
                           JsonString(boards[i].status));
    out += fmt::format("],\"power\":{{\"installed\":{},\"supplies\":[", power_installed ? "true" : "false");
    for (std::size_t i = 0; i < supplies.size(); ++i)
        out += fmt::format("{}{{\"supply\":{},\"state\":{}}}", i ? "," : "", supplies[i].index,
                           JsonString(supplies[i].state));
    out += fmt::format("]}},\"clos_made\":{},\"calls\":[", clos_made);
    // A missing timeslot is written as null rather than -1.
    auto party = [](const Party& p) {
        return fmt::format("{{\"present\":{},\"number\":{},\"timeslot\":{}}}", p.present ? "true" : "false",
                           JsonString(p.number), p.timeslot < 0 ? std::string("null") : std::to_string(p.timeslot));
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        out += fmt::format("{}{{\"clo\":{},\"state\":{},\"a\":{},\"b\":{},\"duration\":{}}}", i ? "," : "",
                           calls[i].clo, JsonString(calls[i].state), party(calls[i].a), party(calls[i].b),
                           calls[i].duration);
    // Negative switching counts, as without DX, also become null.
    auto count = [](int n) { return n < 0 ? std::string("null") : std::to_string(n); };
    out += fmt::format("],\"switching\":{{\"timeslots_reserved\":{},\"timeslots_connected\":{},"
                       "\"ports_with_timeslot\":{}}}}}\n",
                       count(timeslots_reserved), count(timeslots_connected), ports_with_timeslot);
    return out;
}

namespace {
// Guards status_source against replacement while a collection runs it.
std::mutex source_lock;
std::function<void(StatusReport&)> status_source;
}  // namespace

void SetStatusSource(std::function<void(StatusReport&)> source) {
    std::lock_guard g(source_lock);
    status_source = std::move(source);
}

StatusReport CollectStatus(const WindowTexts& window) {
    StatusReport r;
    r.program = "QXproces";
    r.version = kReleaseVersion;
    if (window.caption) r.caption = window.caption();
    // Every label index below kLabelCount gets a line; without a label callback the texts stay
    // empty.
    for (int i = 0; i < kLabelCount; ++i)
        r.labels.push_back({kLabelNames[i], window.label ? window.label(static_cast<Label>(i)) : std::string()});
    r.conversations_now = ConversationsNow.load();
    r.conversations_total = ConversationsTotal.load();
    // Taken only around the source call, so SetStatusSource waits for a running source to return.
    std::lock_guard g(source_lock);
    if (status_source) status_source(r);
    return r;
}

bool AnswerStatusRequest(const WindowTexts& window, std::string_view text,
                         const std::function<void(std::string_view)>& reply) {
    // Only one trailing newline is dropped: "status" followed by a newline matches, but a carriage
    // return before the newline stays, and the text then counts as a command.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text != "status" && text != "status json") return false;
    StatusReport r = CollectStatus(window);
    reply(text == "status" ? r.Text() : r.Json());
    return true;
}

}  // namespace qx::frame
