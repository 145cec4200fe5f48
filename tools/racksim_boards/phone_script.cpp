/*
 * Parses a line-oriented test script into ScriptLine commands and runs them against simulated
 * phones, trunk lines and I/O ports. ParseScript splits the text into lines, and ParseScriptLine
 * turns each one into an op with a PhoneRef, a duration, a text or a value, collecting errors with
 * their line numbers. ScriptRunner::Run carries out one line: it resolves the target through its
 * resolve callbacks and hands trunk-line and port ops to RunLine and RunIoPort by enum order.
 * Awaits poll in slices of at most 100 ms, so a stop callback can cut them short, and report "met"
 * through the output callback.
 */
#include "tools/racksim_boards/phone_script.h"

#include "tools/racksim_boards/dx_sim.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace qx::racksim::boards {

namespace {

using Op = ScriptLine::Op;
using namespace std::chrono_literals;

// Upper bound for any parsed time, 24 hours in milliseconds; ParseDuration rejects anything
// longer.
constexpr auto kLongestWait = std::chrono::milliseconds(24LL * 3600 * 1000);

// Splits on spaces and tabs; a run of separators yields no empty word, so "a \t b" gives two
// words.
std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Leading spaces and tabs are dropped, and trailing CR and LF as well, so CRLF script lines parse
// like LF ones.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Accepts one to three plain decimal digits, no sign, not above max: "007" gives 7, and "1000" is
// rejected by its length before its value is checked.
std::optional<int> SmallNumber(std::string_view s, int max) {
    if (s.empty() || s.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
}

// Pulse dialling allows only 0–9, DTMF also allows * # and A–D; an empty string is never valid.
bool DigitsOk(std::string_view d, bool dtmf) {
    if (d.empty()) return false;
    for (char c : d) {
        bool ok = (c >= '0' && c <= '9') || (dtmf && (c == '*' || c == '#' || (c >= 'A' && c <= 'D')));
        if (!ok) return false;
    }
    return true;
}

// Whole seconds print as "5 s", anything else in milliseconds, such as "1500 ms".
std::string Seconds(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

}  // namespace

// A call number wins when set; otherwise the board/line form is used, such as "1/0".
std::string PhoneRef::text() const {
    if (!number.empty()) return number;
    return fmt::format("{}/{}", board, line);
}

std::string ScriptError::text() const { return fmt::format("line {}: {}", line, message); }

// "ms" is tested before "s" so "500ms" is not read as seconds. "1.5s" gives scale 1000, v = 1 + 5
// × 0.1 = 1.5, hence 1500 ms. The result is rounded to the nearest millisecond, so "0.0004s" gives
// 0 ms.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view t) {
    double scale;
    if (t.size() > 2 && t.substr(t.size() - 2) == "ms") {
        scale = 1;
        t.remove_suffix(2);
    } else if (t.size() > 1 && t.back() == 's') {
        scale = 1000;
        t.remove_suffix(1);
    } else {
        return std::nullopt;
    }
    double v = 0, frac = 0;
    bool dot = false, any = false;
    for (char c : t) {
        // A single dot is allowed, and only with seconds, so "1.5ms" and "1.2.3s" fail.
        if (c == '.' && !dot && scale == 1000) {
            dot = true;
            frac = 1;
        } else if (c >= '0' && c <= '9') {
            any = true;
            if (dot) {
                frac /= 10;
                v += (c - '0') * frac;
            } else {
                v = v * 10 + (c - '0');
            }
            // The 24-hour limit is checked after each digit, so an overlong number stops early.
            if (v * scale > double(kLongestWait.count())) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!any) return std::nullopt;
    return std::chrono::milliseconds(std::llround(v * scale));
}

std::optional<PhoneRef> ParsePhoneRef(std::string_view t) {
    PhoneRef r;
    if (auto slash = t.find('/'); slash != std::string_view::npos) {
        auto b = SmallNumber(t.substr(0, slash), 63), l = SmallNumber(t.substr(slash + 1), 31);
        if (!b || !l) return std::nullopt;
        r.board = *b;
        r.line = *l;
        return r;
    }
    if (t.empty() || t.size() > 9 || !DigitsOk(t, true)) return std::nullopt;
    r.number = std::string(t);
    return r;
}

// Blank and '#' lines return nullopt with an empty error, bad lines return nullopt with a message;
// error must not be null and is cleared first, so callers can tell the two apart.
std::optional<ScriptLine> ParseScriptLine(std::string_view raw, int number, std::string* error) {
    error->clear();
    std::string_view s = Trim(raw);
    if (s.empty() || s.front() == '#') return std::nullopt;
    auto w = Words(s);
    ScriptLine l;
    l.number = number;
    l.source = std::string(s);
    auto fail = [&](std::string msg) -> std::optional<ScriptLine> {
        *error = std::move(msg);
        return std::nullopt;
    };
    // Callers always check the word count first through the short-circuit, so w[i] exists when
    // this runs.
    auto phone = [&](std::size_t i, PhoneRef& into) {
        auto r = ParsePhoneRef(w[i]);
        if (!r) {
            *error = fmt::format("\"{}\" is not a phone (BOARD/LINE such as 1/0, or a call number)", w[i]);
            return false;
        }
        into = *r;
        return true;
    };
    auto duration = [&](std::size_t i) {
        auto d = ParseDuration(w[i]);
        if (!d) {
            *error = fmt::format("\"{}\" is not a time (such as 500ms, 5s or 1.5s)", w[i]);
            return false;
        }
        l.duration = *d;
        return true;
    };
    auto count = [&](std::size_t n, std::string_view usage) {
        if (w.size() == n) return true;
        *error = fmt::format("{} takes the form \"{}\"", w[0], usage);
        return false;
    };

    // w has at least one word here, because s is non-empty after trimming.
    const std::string_view cmd = w[0];
    if (cmd == "offhook" || cmd == "onhook" || cmd == "answer" || cmd == "recall") {
        if (!count(2, fmt::format("{} PHONE", cmd)) || !phone(1, l.phone)) return std::nullopt;
        l.op = cmd == "offhook" ? Op::OffHook : cmd == "onhook" ? Op::OnHook : cmd == "answer" ? Op::Answer : Op::Recall;
        return l;
    }
    if (cmd == "dial" || cmd == "pulse") {
        const bool dtmf = cmd == "dial";
        if (!count(3, fmt::format("{} PHONE DIGITS", cmd)) || !phone(1, l.phone)) return std::nullopt;
        if (!DigitsOk(w[2], dtmf))
            return fail(fmt::format("\"{}\" are not digits to {} ({})", w[2], cmd, dtmf ? "0-9 * # A-D" : "0-9"));
        l.op = dtmf ? Op::Dial : Op::Pulse;
        l.text = std::string(w[2]);
        return l;
    }
    if (cmd == "paging") {
        if (!count(3, "paging PHONE on|off") || !phone(1, l.phone)) return std::nullopt;
        if (w[2] != "on" && w[2] != "off") return fail(fmt::format("paging is \"on\" or \"off\", not \"{}\"", w[2]));
        l.op = Op::Paging;
        // value holds 1 for on and 0 for off; Run passes it on as a bool.
        l.value = w[2] == "on";
        return l;
    }
    if (cmd == "terminal") {
        if (!count(3, "terminal PHONE telephone|talkback|intercom|digital") || !phone(1, l.phone)) return std::nullopt;
        auto t = TerminalFromName(w[2]);
        if (!t) return fail(fmt::format("unknown terminal \"{}\" (telephone, talkback, intercom or digital)", w[2]));
        l.op = Op::Terminal;
        l.value = int(*t);
        return l;
    }
    if (cmd == "button") {
        if (!count(3, "button PHONE 1-5") || !phone(1, l.phone)) return std::nullopt;
        auto n = SmallNumber(w[2], 5);
        // Buttons 1–5 are allowed; SmallNumber accepts "0", so zero is rejected here.
        if (!n || *n < 1) return fail(fmt::format("a button is 1-3, or 4-5 for the PTT keys, not \"{}\"", w[2]));
        l.op = Op::Button;
        l.value = *n;
        return l;
    }
    if (cmd == "ptt") {
        if (!count(3, "ptt PHONE on|off") || !phone(1, l.phone)) return std::nullopt;
        if (w[2] != "on" && w[2] != "off") return fail(fmt::format("ptt is \"on\" or \"off\", not \"{}\"", w[2]));
        l.op = Op::Ptt;
        l.value = w[2] == "on";
        return l;
    }
    if (cmd == "sleep") {
        if (!count(2, "sleep TIME") || !duration(1)) return std::nullopt;
        l.op = Op::Sleep;
        return l;
    }
    if (cmd == "print") {
        l.op = Op::Print;
        // Takes everything after the five letters of "print" in the trimmed line, keeping inner
        // spacing; the text may be empty.
        l.text = std::string(Trim(s.substr(5)));
        return l;
    }
    if (cmd == "await") {
        if (w.size() < 2) return fail("await needs what to wait for: ringing, tone, pcm, state, idle, caller, linemode, paged, unpaged, connected, line, dialled, m or contact");
        const std::string_view what = w[1];
        if (what == "paged" || what == "unpaged") {
            if (!count(4, fmt::format("await {} PHONE TIME", what)) || !phone(2, l.phone) || !duration(3))
                return std::nullopt;
            l.op = Op::AwaitPaged;
            l.value = what == "paged";
            return l;
        }
        if (what == "ringing" || what == "pcm" || what == "idle") {
            if (!count(4, fmt::format("await {} PHONE TIME", what)) || !phone(2, l.phone) || !duration(3))
                return std::nullopt;
            l.op = what == "ringing" ? Op::AwaitRinging : what == "pcm" ? Op::AwaitPcm : Op::AwaitState;
            // "await idle" becomes AwaitState with the Idle state, so it runs exactly like "await
            // state PHONE idle".
            if (what == "idle") l.value = port_state::Idle;
            return l;
        }
        if (what == "tone" || what == "state" || what == "caller") {
            // These take five words, such as "await tone 1/0 busy 5s"; the name or number is the
            // fourth word.
            if (!count(5, fmt::format("await {} PHONE {} TIME", what, what == "caller" ? "NUMBER" : "NAME")) ||
                !phone(2, l.phone) || !duration(4))
                return std::nullopt;
            if (what == "tone") {
                auto t = ToneFromName(w[3]);
                if (!t)
                    return fail(fmt::format("unknown tone \"{}\" (silence, dial, ringing, busy, double-beep, long-beep, "
                                            "knock-knock or 0-7)",
                                            w[3]));
                l.op = Op::AwaitTone;
                l.value = *t;
            } else if (what == "state") {
                auto st = StateFromName(w[3]);
                if (!st)
                    return fail(fmt::format("unknown state \"{}\" (blocked, idle, transport, release, dial, wait-answer, "
                                            "conversation-a, ringing, conversation-b, pager, paging, parked or 0-11)",
                                            w[3]));
                l.op = Op::AwaitState;
                l.value = *st;
            } else {
                l.op = Op::AwaitCaller;
                l.text = std::string(w[3]);
            }
            return l;
        }
        if (what == "linemode") {
            if (!count(5, "await linemode PHONE N TIME") || !phone(2, l.phone) || !duration(4)) return std::nullopt;
            // A line mode is any value 0–255, compared exactly against the phone's reported line
            // mode.
            auto n = SmallNumber(w[3], 255);
            if (!n) return fail(fmt::format("\"{}\" is not a line mode (0-255)", w[3]));
            l.op = Op::AwaitLineMode;
            l.value = *n;
            return l;
        }
        if (what == "line" || what == "dialled") {
            if (!count(5, fmt::format("await {} LINE {} TIME", what, what == "line" ? "STATE" : "DIGITS")) ||
                !phone(2, l.phone) || !duration(4))
                return std::nullopt;
            if (what == "line") {
                auto st = TrunkStateFromName(w[3]);
                if (!st) return fail(fmt::format("unknown trunk state \"{}\"", w[3]));
                l.op = Op::AwaitLine;
                l.value = *st;
            } else {
                if (!DigitsOk(w[3], true)) return fail(fmt::format("\"{}\" are not digits", w[3]));
                l.op = Op::AwaitDialled;
                l.text = std::string(w[3]);
            }
            return l;
        }
        if (what == "m" || what == "contact") {
            // M and contact both store 1 for closed; whether the port really is audio or relay is
            // checked only when RunIoPort runs.
            if (!count(5, fmt::format("await {} PORT closed|open TIME", what)) || !phone(2, l.phone) ||
                !duration(4))
                return std::nullopt;
            if (w[3] != "closed" && w[3] != "open")
                return fail(fmt::format("{} is \"closed\" or \"open\", not \"{}\"", what == "m" ? "M" : "a contact",
                                        w[3]));
            l.op = what == "m" ? Op::AwaitM : Op::AwaitContact;
            l.value = w[3] == "closed";
            return l;
        }
        if (what == "connected") {
            // The only command with a second reference; l.other is read only by AwaitConnected.
            if (!count(5, "await connected PHONE PHONE TIME") || !phone(2, l.phone) || !phone(3, l.other) ||
                !duration(4))
                return std::nullopt;
            l.op = Op::AwaitConnected;
            return l;
        }
        return fail(fmt::format("cannot await \"{}\" (ringing, tone, pcm, state, idle, caller, linemode, paged, unpaged, connected, line, dialled, m or contact)", what));
    }
    if (cmd == "ring") {
        // The pattern is optional and defaults to "steady"; it is validated here and parsed again
        // in RunLine.
        if (w.size() != 2 && w.size() != 3) return fail("ring takes the form \"ring LINE [PATTERN]\"");
        if (!phone(1, l.phone)) return std::nullopt;
        l.text = w.size() == 3 ? std::string(w[2]) : std::string("steady");
        if (!ParseRingPattern(l.text))
            return fail(fmt::format("\"{}\" is not a ringing pattern (steady, or ON,OFF,... such as 1s,4s)", l.text));
        l.op = Op::Ring;
        return l;
    }
    if (cmd == "stopring") {
        if (!count(2, "stopring LINE") || !phone(1, l.phone)) return std::nullopt;
        l.op = Op::StopRing;
        return l;
    }
    if (cmd == "linefeed") {
        if (!count(3, "linefeed LINE on|off|reverse") || !phone(1, l.phone)) return std::nullopt;
        if (w[2] != "on" && w[2] != "off" && w[2] != "reverse")
            return fail(fmt::format("linefeed is \"on\", \"off\" or \"reverse\", not \"{}\"", w[2]));
        l.op = Op::LineFeed;
        // on→1, off→3, reverse→0; RunLine treats 0 as a polarity reversal and passes any other
        // value to SetLineFeed.
        l.value = w[2] == "on" ? 1 : w[2] == "off" ? 3 : 0;
        return l;
    }
    if (cmd == "linetone") {
        if (!count(3, "linetone LINE NAME") || !phone(1, l.phone)) return std::nullopt;
        auto c = CpdFromName(w[2]);
        if (!c) return fail(fmt::format("unknown line tone \"{}\" (none, dial, busy, ringing, fax or 0-4)", w[2]));
        l.op = Op::LineTone;
        l.value = *c;
        return l;
    }
    if (cmd == "linedial") {
        if (!count(3, "linedial LINE DIGITS") || !phone(1, l.phone)) return std::nullopt;
        if (!DigitsOk(w[2], true)) return fail(fmt::format("\"{}\" are not digits to dial (0-9 * # A-D)", w[2]));
        l.op = Op::LineDial;
        l.text = std::string(w[2]);
        return l;
    }
    if (cmd == "farend") {
        if (!count(3, "farend LINE answer|hangup") || !phone(1, l.phone)) return std::nullopt;
        if (w[2] != "answer" && w[2] != "hangup")
            return fail(fmt::format("farend is \"answer\" or \"hangup\", not \"{}\"", w[2]));
        l.op = w[2] == "answer" ? Op::FarAnswer : Op::FarHangup;
        return l;
    }
    if (cmd == "ear") {
        if (!count(3, "ear PORT on|off") || !phone(1, l.phone)) return std::nullopt;
        if (w[2] != "on" && w[2] != "off") return fail(fmt::format("ear is \"on\" or \"off\", not \"{}\"", w[2]));
        l.op = Op::Ear;
        l.value = w[2] == "on";
        return l;
    }
    return fail(fmt::format("unknown command \"{}\"", cmd));
}

ParsedScript ParseScript(std::string_view text) {
    ParsedScript out;
    int number = 0;
    while (!text.empty() || number == 0) {
        ++number;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::string error;
        if (auto l = ParseScriptLine(line, number, &error)) out.lines.push_back(std::move(*l));
        else if (!error.empty()) out.errors.push_back({number, error});
        if (text.empty()) break;
    }
    return out;
}

// ---- running --------------------------------------------------------------

ScriptRunner::ScriptRunner(Resolve resolve, Output output)
    : resolve_(std::move(resolve)), output_(std::move(output)) {}

// The rack is captured by reference and must outlive the returned function. Board/line goes
// straight to the task; a number returns the first phone whose label matches.
ScriptRunner::Resolve ScriptRunner::ForRack(const SimRack& rack) {
    return [&rack](const PhoneRef& ref) -> std::shared_ptr<ExtensionSim> {
        if (ref.number.empty()) return PhoneAt(rack, uint8_t(ref.board), uint8_t(ref.line));
        for (auto& p : Phones(rack))
            if (p->label() == ref.number) return p;
        return nullptr;
    };
}

// The DX simulator is looked up on every call; nullopt tells the caller the rack has none.
ScriptRunner::ConnectedQuery ScriptRunner::DxOfRack(const SimRack& rack) {
    return [&rack](uint8_t a, uint8_t b) -> std::optional<bool> {
        auto dx = FindDx(rack);
        if (!dx) return std::nullopt;
        return dx->Connected(a, b);
    };
}

// Same resolution rules as ForRack, for trunk lines.
ScriptRunner::ResolveLine ScriptRunner::LinesOfRack(const SimRack& rack) {
    return [&rack](const PhoneRef& ref) -> std::shared_ptr<TrunkLineSim> {
        if (ref.number.empty()) return TrunkLineAt(rack, uint8_t(ref.board), uint8_t(ref.line));
        for (auto& l : TrunkLines(rack))
            if (l->label() == ref.number) return l;
        return nullptr;
    };
}

// Same resolution rules as ForRack, for audio ports and relays.
ScriptRunner::ResolveIo ScriptRunner::IoPortsOfRack(const SimRack& rack) {
    return [&rack](const PhoneRef& ref) -> std::shared_ptr<IoPortSim> {
        if (ref.number.empty()) return IoPortAt(rack, uint8_t(ref.board), uint8_t(ref.line));
        for (auto& p : IoPorts(rack))
            if (p->label() == ref.number) return p;
        return nullptr;
    };
}

// The first resolver that knows the reference decides: a phone's channel is returned as reported,
// while a port or trunk line counts only with a channel other than 63 and a path on.
std::optional<uint8_t> ScriptRunner::ChannelOf(const PhoneRef& ref) const {
    if (auto p = resolve_(ref)) return p->pcm_channel();
    if (resolve_io_)
        if (auto p = resolve_io_(ref)) {
            auto s = p->State();
            if (s.listening()) return s.channel();
        }
    if (resolve_line_)
        if (auto l = resolve_line_(ref)) {
            auto s = l->State().status;
            if (s && s->channel() != 63 && (s->rx() || s->tx())) return s->channel();
        }
    return std::nullopt;
}

// A trunk line must resolve before anything else. Commands return at once and report only whether
// the line had a rack; the two awaits poll through wait_line.
bool ScriptRunner::RunLine(const ScriptLine& l, std::string* error) {
    auto failed = [&](std::string why) {
        *error = fmt::format("line {}: {}: {}", l.number, l.source, why);
        return false;
    };
    auto line = resolve_line_ ? resolve_line_(l.phone) : nullptr;
    if (!line) return failed(fmt::format("no simulated trunk line {}", l.phone.text()));
    auto timed_out = [&](std::string what) {
        if (stop_ && stop_()) return failed("stopped");
        return failed(fmt::format("{} not seen within {}", what, Seconds(l.duration)));
    };
    auto met = [&] {
        output_(fmt::format("met: {}", l.source));
        return true;
    };
    // Waits in slices of at most 100 ms so stop_ is checked between them; a 250 ms wait runs about
    // 100, 100, 50 and then one zero-length check.
    auto wait_line = [&](const std::function<bool(const TrunkLineState&)>& done) {
        auto end = std::chrono::steady_clock::now() + l.duration;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (line->WaitUntil(done, std::clamp(left, 0ms, std::chrono::milliseconds(100)))) return true;
            // After the deadline one last zero-length check runs before false is returned, so a
            // condition met right at the end still counts.
            if (left <= 0ms || (stop_ && stop_())) return false;
        }
    };
    bool sent = true;
    switch (l.op) {
    case Op::Ring: sent = line->Ring(ParseRingPattern(l.text).value_or(RingPattern{})); break;
    case Op::StopRing: sent = line->StopRinging(); break;
    // value 0 comes only from "linefeed LINE reverse".
    case Op::LineFeed: sent = l.value ? line->SetLineFeed(uint8_t(l.value)) : line->ReversePolarity(); break;
    case Op::LineTone: sent = line->PlayTone(uint8_t(l.value)); break;
    case Op::LineDial: sent = line->DialFromLine(l.text); break;
    case Op::FarAnswer: sent = line->Answer(); break;
    case Op::FarHangup: sent = line->HangUp(); break;
    case Op::AwaitLine: {
        const uint8_t st = uint8_t(l.value);
        if (!wait_line([st](const TrunkLineState& s) { return s.status && s.status->state == st; })) {
            auto last = line->State().status;
            return timed_out(fmt::format("state {} (last {})", TrunkStateName(st),
                                         last ? std::string(TrunkStateName(last->state)) : std::string("no status")));
        }
        return met();
    }
    case Op::AwaitDialled: {
        const std::string want = l.text;
        if (!wait_line([&want](const TrunkLineState& s) { return s.dialled == want; }))
            return timed_out(fmt::format("digits {} on the line (has \"{}\")", want, line->State().dialled));
        return met();
    }
    default: break;
    }
    if (!sent) return failed("the trunk line is not connected to the rack");
    return true;
}

// Relays accept only "await contact"; audio ports accept "ear" and "await m". Waits poll in the
// same 100 ms slices as RunLine.
bool ScriptRunner::RunIoPort(const ScriptLine& l, std::string* error) {
    auto failed = [&](std::string why) {
        *error = fmt::format("line {}: {}: {}", l.number, l.source, why);
        return false;
    };
    auto port = resolve_io_ ? resolve_io_(l.phone) : nullptr;
    if (!port) return failed(fmt::format("no simulated audio port or relay {}", l.phone.text()));
    const bool relay = port->kind() == IoPortSim::Kind::Relay;
    // For "ear" on a relay, relay is true while the op is not AwaitContact, so the mismatch fails
    // the line.
    if (relay != (l.op == Op::AwaitContact))
        return failed(fmt::format("{} is {}", l.phone.text(), relay ? "a relay, with a contact but no E or M"
                                                                    : "an audio port, with E and M but no contact"));
    if (l.op == Op::Ear) {
        if (!port->SetEar(l.value != 0)) return failed("the audio port is not connected to the rack");
        return true;
    }
    // For AwaitM and AwaitContact, value 1 means wait for closed and 0 for open.
    const bool closed = l.value != 0;
    const auto end = std::chrono::steady_clock::now() + l.duration;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (port->WaitUntil([closed](const IoPortState& s) { return s.closed() == closed; },
                            std::clamp(left, 0ms, std::chrono::milliseconds(100))))
            break;
        // Stop is checked before the deadline, so a stopped run reports "stopped" rather than a
        // timeout.
        if (stop_ && stop_()) return failed("stopped");
        if (left <= 0ms)
            return failed(fmt::format("{} {} not seen within {}", relay ? "the contact" : "M",
                                      closed ? "closed" : "open", Seconds(l.duration)));
    }
    output_(fmt::format("met: {}", l.source));
    return true;
}

// done is checked before the deadline, so a condition already met succeeds even with a zero limit;
// otherwise it sleeps at most 10 ms between polls.
bool ScriptRunner::Wait(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (stop_ && stop_()) return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, 10ms));
    }
    return true;
}

// Same slicing as wait_line, for a phone's state.
bool ScriptRunner::WaitPhone(const ExtensionSim& phone, const std::function<bool(const PhoneState&)>& done,
                             std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (phone.WaitUntil(done, std::clamp(left, 0ms, std::chrono::milliseconds(100)))) return true;
        if (left <= 0ms || (stop_ && stop_())) return false;
    }
}

bool ScriptRunner::Run(const ScriptLine& l, std::string* error) {
    auto failed = [&](std::string why) {
        *error = fmt::format("line {}: {}: {}", l.number, l.source, why);
        return false;
    };
    // Dispatch relies on the enum order: every op from Ear on goes to RunIoPort, every op from
    // Ring up to Ear goes to RunLine.
    if (l.op >= Op::Ear) return RunIoPort(l, error);
    if (l.op >= Op::Ring) return RunLine(l, error);
    std::shared_ptr<ExtensionSim> a, b;
    // Sleep, Print and AwaitConnected need no phone; AwaitConnected instead requires each of its
    // two references to resolve to some phone, trunk line or port.
    const bool needs_phone = l.op != Op::Sleep && l.op != Op::Print && l.op != Op::AwaitConnected;
    if (needs_phone) {
        a = resolve_(l.phone);
        if (!a) return failed(fmt::format("no simulated phone {}", l.phone.text()));
    }
    if (l.op == Op::AwaitConnected) {
        auto known = [&](const PhoneRef& r) {
            return resolve_(r) || (resolve_line_ && resolve_line_(r)) || (resolve_io_ && resolve_io_(r));
        };
        if (!known(l.phone)) return failed(fmt::format("no simulated phone, trunk line or audio port {}", l.phone.text()));
        if (!known(l.other)) return failed(fmt::format("no simulated phone, trunk line or audio port {}", l.other.text()));
    }
    auto timed_out = [&](std::string what) {
        if (stop_ && stop_()) return failed("stopped");
        return failed(fmt::format("{} not seen within {}", what, Seconds(l.duration)));
    };
    auto met = [&] {
        output_(fmt::format("met: {}", l.source));
        return true;
    };
    bool sent = true;
    switch (l.op) {
    case Op::OffHook: sent = a->OffHook(); break;
    case Op::Answer: sent = a->Answer(); break;
    case Op::OnHook: sent = a->OnHook(); break;
    case Op::Recall: sent = a->Recall(); break;
    case Op::Dial: sent = a->DialDtmf(l.text); break;
    case Op::Pulse: sent = a->DialPulses(l.text); break;
    case Op::Paging: sent = a->SetPaging(l.value != 0); break;
    // SetTerminal reports nothing, so sent stays true.
    case Op::Terminal: a->SetTerminal(Terminal(l.value)); break;
    case Op::Button:
        // A failed button press gets its own message, not the generic "not connected" one.
        if (!a->PressButton(l.value)) return failed("the station did not reach the dial state, or is not connected");
        break;
    case Op::Ptt: sent = l.value ? a->PressPtt() : a->ReleasePtt(); break;
    case Op::AwaitLineMode: {
        const uint8_t m = uint8_t(l.value);
        if (!WaitPhone(*a, [m](const PhoneState& s) { return s.line_mode == m; }, l.duration))
            return timed_out(fmt::format("line mode {} (last {})", m, a->State().line_mode));
        return met();
    }
    case Op::Sleep:
        // The predicate is never true, so this waits the full time unless stopped; a stop is then
        // reported as a failure.
        Wait([] { return false; }, l.duration);
        if (stop_ && stop_()) return failed("stopped");
        return true;
    // Print only echoes the text, with no "met:" prefix.
    case Op::Print: output_(l.text); return true;
    case Op::AwaitPaged: {
        const bool want = l.value != 0;
        if (!WaitPhone(*a, [want](const PhoneState& s) { return s.paged.has_value() == want; }, l.duration))
            return timed_out(want ? "a paging call" : "the end of the paging call");
        return met();
    }
    case Op::AwaitRinging:
        if (!WaitPhone(*a, [](const PhoneState& s) { return s.ringing; }, l.duration)) return timed_out("ringing");
        return met();
    case Op::AwaitTone: {
        const uint8_t t = uint8_t(l.value);
        if (!WaitPhone(*a, [t](const PhoneState& s) { return s.heard_tone == t; }, l.duration))
            return timed_out(fmt::format("{} (hears {})", ToneName(t), ToneName(a->heard_tone())));
        return met();
    }
    case Op::AwaitPcm:
        if (!WaitPhone(*a, [](const PhoneState& s) { return s.channel != kNoChannel; }, l.duration))
            return timed_out("a PCM channel");
        return met();
    case Op::AwaitState: {
        const uint8_t st = uint8_t(l.value);
        if (!WaitPhone(*a, [st](const PhoneState& s) { return s.status && s.status->state == st; }, l.duration)) {
            auto last = a->last_status();
            return timed_out(fmt::format("state {} (last {})", StateName(st),
                                         last ? std::string(StateName(last->state)) : std::string("no status")));
        }
        return met();
    }
    case Op::AwaitCaller: {
        const std::string want = l.text;
        if (!WaitPhone(*a, [&want](const PhoneState& s) { return s.caller == want; }, l.duration))
            return timed_out(fmt::format("caller {} (has \"{}\")", want, a->caller()));
        return met();
    }
    case Op::AwaitConnected: {
        if (!connected_) return failed("this rack has no DX simulation to ask");
        // A missing DX simulator sets no_dx inside the predicate, which ends the wait at once; it
        // is checked before ok so it is reported as such.
        bool no_dx = false;
        bool ok = Wait(
            [&] {
                auto ca = ChannelOf(l.phone), cb = ChannelOf(l.other);
                // Keeps polling until both ends have a channel; only then is the DX simulator
                // asked.
                if (!ca || !cb) return false;
                auto c = connected_(*ca, *cb);
                if (!c) no_dx = true;
                return no_dx || *c;
            },
            l.duration);
        if (no_dx) return failed("this rack has no DX simulation to ask");
        if (!ok) return timed_out("the connection of both phones' PCM channels");
        return met();
    }
    default: break;  // trunk lines: RunLine
    }
    // Reached only by the phone commands that send; awaits, Sleep and Print return earlier.
    if (!sent) return failed("the phone is not connected to the rack");
    return true;
}

}  // namespace qx::racksim::boards
