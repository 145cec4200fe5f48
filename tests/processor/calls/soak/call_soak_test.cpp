// Ordinary calls in bulk: QXproces on a pseudo-terminal against the simulated
// rack (two AEXT16 boards, the first carries the DX), many calls one after the
// other between changing pairs and many at once, each one followed from off
// hook to both lines idle; then ringing-group, paging, pickup, conference
// and feature-dialogue calls in a row, and calls out over a trunk line and in
// from one; then calls to and from a talk-back station, an intercom station,
// a digital telephone, audio ports and a relay. Afterwards nothing may be
// left over: no phone off idle, no trunk or terminal busy, no DX connection,
// no conversation counted, no error in the log.
// QX_SOAK_CALLS and QX_SOAK_ROUNDS in the environment override the counts,
// QX_SOAK_CLOSE_TIMEOUT the CLO close time-out (1 s), QX_SOAK_SERVICE_CALLS
// the rounds of service calls, QX_SOAK_TRUNK_CALLS the rounds of a call
// out and a call in over the trunks, QX_SOAK_TERMINAL_CALLS the rounds of
// terminal calls.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <latch>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/processor/calls/soak/soak_checks.h"
#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/io_port_sim.h"
#include "tools/racksim_boards/trunk_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

constexpr auto kStep = 15s;  // one step of a call, generous for the sanitizer builds
constexpr int kLinesPerBoard = 16;

// The services of the first board's lines: a ringing group of lines 1 and 2,
// paging of service group 5 (lines 4 and 5), pickup of internal calls, a
// conference of lines 6 and 7 that others may join, wake-up orders and a
// short number that dials line 0.
constexpr const char* kGroup = "81";
constexpr const char* kPaging = "80";
constexpr const char* kPickup = "82";
constexpr const char* kConference = "83";
constexpr const char* kWakeUp = "84";
constexpr const char* kWakeUpCancel = "85";
constexpr const char* kShort = "86";
namespace svc_line {
constexpr int Member1 = 1, Member2 = 2, Paged1 = 4, Paged2 = 5, GroupCaller = 10, Pager = 11, Ringer = 12,
              Rung = 13, Picker = 14;
constexpr int ConfMember1 = 6, ConfMember2 = 7, ConfOwner = 8, Joiner = 9;
constexpr int Sleeper = 15, ShortCaller = 3, ShortTarget = 0;
}
// The trunks on an FIO4 after the extension boards: "00" takes calls out,
// "02" routes calls in to the line TrunkDest; TrunkCaller calls out.
constexpr const char* kTrunkOut = "00";
constexpr const char* kTrunkIn = "02";
namespace trunk_line {
constexpr int TrunkCaller = 6, TrunkDest = 7;
}
// The terminals: a talk-back station, an intercom station and a digital
// telephone on an AEXT8 after the FIO4, which also carries the announcer
// (E calls the line AudioDest), the speaker (answers with E) and a relay
// (on while it is called). The telephones they meet are on the second board.
namespace term {
constexpr int TalkBack = 0, Intercom = 1, Digital = 2, kCount = 3;
constexpr int Phone = kLinesPerBoard + 0, Master = kLinesPerBoard + 1, AudioCaller = kLinesPerBoard + 2,
              AudioDest = kLinesPerBoard + 3, RelayCaller = kLinesPerBoard + 4;
constexpr const char* kAnnouncer = "051";
constexpr const char* kSpeaker = "061";
constexpr const char* kRelay = "071";
}  // namespace term

int CountFromEnv(const char* name, int fallback, int least = 1) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    int n = std::atoi(v);
    return n >= least ? n : fallback;
}

struct Line {
    std::shared_ptr<sim::ExtensionSim> phone;
    std::string number;
};

// The phone's latest events, for failure messages.
std::string Account(const Line& line, std::size_t last = 25) {
    auto events = line.phone->History();
    std::string text = fmt::format("-- phone {} ({}):\n", line.phone->name(), line.number);
    for (std::size_t i = events.size() > last ? events.size() - last : 0; i < events.size(); ++i)
        text += "   " + events[i].text + "\n";
    return text;
}

class CallSoak : public ::testing::Test {
protected:
    // Terminals need the trunks' FIO4.
    void StartExchange(int boards, racksim::Protocol protocol, bool with_trunks = false, bool with_terminals = false) {
        Qxcfg({"init"});
        for (int slot = 1; slot <= boards; ++slot)
            Qxcfg({"add-board", "AEXT16", "1", std::to_string(slot), std::to_string(kLinesPerBoard)});
        const std::string trunk_slot = std::to_string(boards + 1);
        if (with_trunks) Qxcfg({"add-board", "FIO4", "1", trunk_slot, "4"});
        const std::string terminal_slot = std::to_string(boards + 2);
        if (with_terminals) Qxcfg({"add-board", "AEXT8", "1", terminal_slot});
        // A short close time-out: the counts must come back to 0 soon after the last call.
        Qxcfg({"set-header", "log_level=2",
               "clo_close_timeout=" + std::to_string(CountFromEnv("QX_SOAK_CLOSE_TIMEOUT", 1, 0)),
               protocol == racksim::Protocol::V1 ? "use_pccp_v2=0" : "use_pccp_v2=1"});
        ASSERT_FALSE(HasFailure());
        auto image = ex.Image();
        ASSERT_TRUE(image);
        auto number = [&](int ind) { return image->records[PortRecordNumber(0, ind)].call_number.str(); };
        Qxcfg({"add-service", "ringing-group", std::string("call_number=") + kGroup,
               "members[1]=" + number(svc_line::Member1), "members[2]=" + number(svc_line::Member2)});
        Qxcfg({"add-service", "paging", std::string("call_number=") + kPaging, "timeout_minutes=1", "a_groups=5"});
        Qxcfg({"add-service", "pickup", std::string("call_number=") + kPickup, "pickup_internal=1"});
        Qxcfg({"add-service", "conference", std::string("call_number=") + kConference,
               "members[1]=" + number(svc_line::ConfMember1), "members[2]=" + number(svc_line::ConfMember2),
               "allow_join=1"});
        Qxcfg({"add-service", "wake-up", std::string("call_number=") + kWakeUp, "order_mode=1"});
        Qxcfg({"add-service", "wake-up", std::string("call_number=") + kWakeUpCancel, "order_mode=0"});
        const std::string target = number(svc_line::ShortTarget);
        Qxcfg({"add-service", "short-number", std::string("call_number=") + kShort,
               "dial_string=" + target.substr(0, target.size() - 1), "digit_count=1"});
        for (int ind : {svc_line::Paged1, svc_line::Paged2})
            Qxcfg({"set-port", "1", "1", std::to_string(ind + 1), "b_equals_a=0", "b_groups=1,5"});
        if (with_trunks) {
            Qxcfg({"set-header", "day_mode=1"});
            Qxcfg({"set-port", "1", trunk_slot, "2", std::string("call_number=") + kTrunkIn,
                   "route_day[1]=" + number(trunk_line::TrunkDest)});
            for (const char* ind : {"3", "4"})  // spare lines, not reached by "00"
                Qxcfg({"set-port", "1", trunk_slot, ind, std::string("call_number=0") + ind});
        }
        if (with_terminals) {
            auto second = [&](int l) { return image->records[PortRecordNumber(1, l - kLinesPerBoard)].call_number.str(); };
            const char* kinds[term::kCount] = {"talkback", "intercom", "digital"};
            for (int t = 0; t < term::kCount; ++t)
                Qxcfg({"set-port-type", "1", terminal_slot, std::to_string(t + 1), kinds[t]});
            Qxcfg({"set-port", "1", terminal_slot, "1", "cg_dial[1]=" + second(term::Master)});
            Qxcfg({"set-port", "1", trunk_slot, "5", std::string("call_number=") + term::kAnnouncer,
                   "in_route[1]=" + second(term::AudioDest)});
            Qxcfg({"set-port", "1", trunk_slot, "6", std::string("call_number=") + term::kSpeaker,
                   "out_ear_acknowledge=1", "out_disconnect_no_ear=1"});
            Qxcfg({"set-port", "1", trunk_slot, "7", std::string("call_number=") + term::kRelay, "on_ringing=1"});
            for (int ind = 8; ind <= 16; ++ind) Qxcfg({"set-port-type", "1", trunk_slot, std::to_string(ind), "none"});
        }
        ASSERT_FALSE(HasFailure());
        image = ex.Image();
        ASSERT_TRUE(image);

        ASSERT_NO_FATAL_FAILURE(ex.LoadBoards());
        if (with_trunks) {
            ASSERT_TRUE(sim::AttachTrunkLinesFromFile(ex.boards, ex.dir / RackExchange::kConfigName));
        }
        if (with_terminals) {
            ASSERT_TRUE(sim::AttachIoPortsFromFile(ex.boards, ex.dir / RackExchange::kConfigName));
        }
        ASSERT_NO_FATAL_FAILURE(ex.StartRack(protocol));
        if (with_terminals) {
            sim::ConnectIoPorts(ex.boards, ex.rack);
            for (int t = 0; t < term::kCount; ++t) {
                Line line{sim::PhoneAt(ex.boards, uint8_t(boards + 1), uint8_t(t)),
                          image->records[PortRecordNumber(boards + 1, t)].call_number.str()};
                ASSERT_TRUE(line.phone) << "terminal " << t;
                line.phone->SetLabel(line.number);
                line.phone->SetDigitGaps(0ms, 0ms);
                terminals.push_back(line);
            }
            for (int ind : {4, 5, 6}) io.push_back(sim::IoPortAt(ex.boards, uint8_t(boards), uint8_t(ind)));
            for (auto& p : io) ASSERT_TRUE(p) << "audio port or relay missing";
        }
        if (with_trunks) {
            sim::ConnectTrunkLines(ex.boards, ex.rack);
            for (int t = 0; t < 2; ++t) trunks.push_back(sim::TrunkLineAt(ex.boards, uint8_t(boards), uint8_t(t)));
            for (auto& t : trunks) ASSERT_TRUE(t) << "trunk line missing";
            // The line out accepts its seizure by hand, once the caller's keys are all in.
            trunks[0]->SetSeizureAnswer(sim::TrunkLineSim::SeizureAnswer::None);
        }
        for (int board = 0; board < boards; ++board)
            for (int ind = 0; ind < kLinesPerBoard; ++ind) {
                Line line{sim::PhoneAt(ex.boards, uint8_t(board), uint8_t(ind)),
                          image->records[PortRecordNumber(board, ind)].call_number.str()};
                ASSERT_TRUE(line.phone) << board << "/" << ind;
                ASSERT_FALSE(line.number.empty()) << board << "/" << ind;
                line.phone->SetLabel(line.number);
                line.phone->SetDigitGaps(0ms, 0ms);  // digits as fast as the line takes them
                lines.push_back(line);
            }
        dx = sim::DxOf(ex.boards, 0);
        ASSERT_TRUE(dx);

        // A short supervision tick: the start-up waits less; call timers keep their seconds.
        ASSERT_NO_FATAL_FAILURE(ex.StartProcessor({{"QX_TEST_TICK_MS", "200"}}, 60s));
        for (auto& line : lines)
            ASSERT_TRUE(line.phone->WaitState(sim::port_state::Idle, 30s)) << Account(line) << Log();
        for (auto& t : trunks) ASSERT_TRUE(t->WaitState(sim::trunk_state::Idle, 30s)) << Log();
        for (auto& line : terminals)
            ASSERT_TRUE(line.phone->WaitState(sim::port_state::Idle, 30s)) << Account(line) << Log();
        for (auto& p : io) ASSERT_TRUE(p->WaitState(sim::trunk_state::Idle, 30s)) << p->name() << Log();
    }

    void Qxcfg(std::vector<std::string> args) { ex.Qxcfg(std::move(args)); }
    std::string Log() const { return ex.Log(); }
    std::string Status() const { return ex.Status(); }
    std::string Label(const std::string& name) const { return ex.Label(name); }

    // One whole call from A to B; empty when every step came, else the step
    // that did not come. Safe to run for disjoint pairs at the same time.
    std::string Call(const Line& A, const Line& B, bool release_by_a) const {
        auto& a = *A.phone;
        auto& b = *B.phone;
        auto failed = [&](const std::string& step) {
            return fmt::format("call {} -> {} ({} releases): {}\n{}{}", A.number, B.number, release_by_a ? "A" : "B",
                               step, Account(A), Account(B));
        };
        // A wait for something the processor sends after `mark` statuses.
        auto after = [](const sim::ExtensionSim& p, unsigned mark, auto done) {
            return p.WaitUntil([&](const sim::PhoneState& s) { return s.statuses > mark && done(s); }, kStep);
        };
        auto statuses = [](const sim::ExtensionSim& p) { return p.State().statuses; };

        unsigned ma = statuses(a), mb = statuses(b);
        if (!a.OffHook()) return failed("A off hook");
        if (!after(a, ma, [](auto& s) { return s.heard_tone == sim::tone::Dial; })) return failed("no dial tone");
        ma = statuses(a);
        if (!a.DialDtmf(B.number)) return failed("dialling");
        if (!after(b, mb, [](auto& s) { return s.ringing; })) return failed("B does not ring");
        if (!after(a, ma, [](auto& s) { return s.heard_tone == sim::tone::Ringing; })) return failed("no ringing tone");

        ma = statuses(a), mb = statuses(b);
        if (!b.Answer()) return failed("B answers");
        if (!after(a, ma, [](auto& s) { return s.channel != sim::kNoChannel; })) return failed("no channel at A");
        if (!after(b, mb, [](auto& s) { return s.channel != sim::kNoChannel; })) return failed("no channel at B");
        const uint8_t ta = *a.pcm_channel(), tb = *b.pcm_channel();
        if (ta == tb) return failed(fmt::format("both on timeslot {}", ta));
        if (!dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tb); }, kStep))
            return failed(fmt::format("timeslots {} and {} not connected on the DX", ta, tb));

        const Line& first = release_by_a ? A : B;
        const Line& second = release_by_a ? B : A;
        unsigned m1 = statuses(*first.phone), m2 = statuses(*second.phone);
        if (!first.phone->OnHook()) return failed("first on hook");
        // Each timeslot stops hearing the other (another pair may take it up at once).
        if (!dx->WaitUntil([&](const sim::DxSim& d) { return d.SourceOf(ta) != tb && d.SourceOf(tb) != ta; }, kStep))
            return failed(fmt::format("timeslots {} and {} still connected", ta, tb));
        if (!after(*second.phone, m2, [](auto& s) { return s.heard_tone == sim::tone::Busy; }))
            return failed("the other side hears no busy tone");
        m2 = statuses(*second.phone);
        if (!second.phone->OnHook()) return failed("second on hook");
        auto idle = [](auto& s) {
            return s.status->state == sim::port_state::Idle && s.channel == sim::kNoChannel && !s.ringing;
        };
        if (!after(*first.phone, m1, idle)) return failed("the releasing side not idle");
        if (!after(*second.phone, m2, idle)) return failed("the other side not idle");
        return {};
    }

    // The calls that reach several lines, one after the other; empty when
    // every step came. Returns the conversations they counted.
    std::string ServiceCalls(int round, int* conversations) const {
        auto& L = lines;
        auto fail = [&](const std::string& what, std::initializer_list<int> shown) {
            std::string text = fmt::format("round {}: {}\n", round, what);
            for (int l : shown) text += Account(L[std::size_t(l)]);
            return text;
        };
        auto wait = [](const Line& l, auto done) { return l.phone->WaitUntil(done, kStep); };
        auto idle = [](const sim::PhoneState& s) {
            return !s.hook_off && s.status && s.status->state == sim::port_state::Idle &&
                   s.channel == sim::kNoChannel && !s.ringing && !s.paged;
        };
        auto dial = [&](int l, std::string_view number) {
            return L[l].phone->OffHook() &&
                   wait(L[l], [](auto& s) { return s.heard_tone == sim::tone::Dial; }) &&
                   L[l].phone->DialDtmf(number);
        };
        auto connected = [&](int a, int b) {
            if (!wait(L[a], [](auto& s) { return s.channel != sim::kNoChannel; }) ||
                !wait(L[b], [](auto& s) { return s.channel != sim::kNoChannel; }))
                return false;
            const uint8_t ta = *L[a].phone->pcm_channel(), tb = *L[b].phone->pcm_channel();
            return dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tb); }, kStep);
        };
        auto end = [&](int first, int second) {
            return L[first].phone->OnHook() &&
                   wait(L[second], [](auto& s) { return s.heard_tone == sim::tone::Busy; }) &&
                   L[second].phone->OnHook() && wait(L[first], idle) && wait(L[second], idle);
        };
        using namespace svc_line;
        // Ringing group: both ring, one answers.
        const int answers = round % 2 ? Member2 : Member1, other = round % 2 ? Member1 : Member2;
        if (!dial(GroupCaller, kGroup)) return fail("group call dialled", {GroupCaller});
        for (int m : {Member1, Member2})
            if (!wait(L[m], [](auto& s) { return s.ringing; })) return fail("member rings", {GroupCaller, m});
        if (!L[answers].phone->Answer() || !connected(GroupCaller, answers))
            return fail("group call connected", {GroupCaller, answers});
        if (!wait(L[other], idle)) return fail("other member idle", {other});
        if (!end(GroupCaller, answers)) return fail("group call ended", {GroupCaller, answers});
        ++*conversations;
        // Paging: both listen until the pager hangs up.
        if (!dial(Pager, kPaging)) return fail("paging dialled", {Pager});
        for (int p : {Paged1, Paged2})
            if (!wait(L[p], [](auto& s) { return s.paged.has_value(); })) return fail("paged", {Pager, p});
        if (!wait(L[Pager], [](auto& s) { return s.channel != sim::kNoChannel; })) return fail("pager's channel", {Pager});
        if (!L[Pager].phone->OnHook()) return fail("pager on hook", {Pager});
        for (int p : {Pager, Paged1, Paged2})
            if (!wait(L[p], idle)) return fail("paging ended", {p});
        ++*conversations;
        // Pickup of a ringing call.
        // The caller hears ringing tone once the call waits for the answer, where a pickup finds it.
        if (!dial(Ringer, L[Rung].number) || !wait(L[Rung], [](auto& s) { return s.ringing; }) ||
            !wait(L[Ringer], [](auto& s) { return s.heard_tone == sim::tone::Ringing; }))
            return fail("call to pick up rings", {Ringer, Rung});
        if (!dial(Picker, kPickup)) return fail("pickup dialled", {Picker});
        if (!wait(L[Rung], idle) || !connected(Ringer, Picker)) return fail("picked up", {Ringer, Rung, Picker});
        if (!end(Picker, Ringer)) return fail("picked-up call ended", {Ringer, Picker});
        *conversations += 2;
        // Conference: both members answer, a second caller joins, the owner ends it.
        auto on_the_bus = [&](std::initializer_list<int> ls) {
            std::vector<uint8_t> ts;
            for (int l : ls) {
                if (!wait(L[l], [](auto& s) { return s.channel != sim::kNoChannel; })) return false;
                ts.push_back(*L[l].phone->pcm_channel());
            }
            return dx->WaitUntil(
                [&](const sim::DxSim& d) {
                    return d.BusyCount() == int(ts.size()) &&
                           std::all_of(ts.begin(), ts.end(), [&](uint8_t t) { return d.InConference(t); });
                },
                kStep);
        };
        if (!dial(ConfOwner, kConference)) return fail("conference dialled", {ConfOwner});
        for (int m : {ConfMember1, ConfMember2})
            if (!wait(L[m], [](auto& s) { return s.status && s.status->state == sim::port_state::Ringing; }) ||
                !L[m].phone->Answer())
                return fail("conference member answers", {ConfOwner, m});
        if (!on_the_bus({ConfOwner, ConfMember1, ConfMember2})) return fail("conference on the bus", {ConfOwner});
        if (!dial(Joiner, kConference) || !on_the_bus({ConfOwner, ConfMember1, ConfMember2, Joiner}))
            return fail("joined the conference", {Joiner});
        if (!L[ConfOwner].phone->OnHook()) return fail("owner on hook", {ConfOwner});
        for (int m : {ConfMember1, ConfMember2, Joiner})
            if (!wait(L[m], [](auto& s) { return s.heard_tone == sim::tone::Busy; }) || !L[m].phone->OnHook() ||
                !wait(L[m], idle))
                return fail("conference ended", {m});
        if (!wait(L[ConfOwner], idle)) return fail("owner idle", {ConfOwner});
        *conversations += 2;
        // Feature dialogues: each entry once the port collects for it, then a
        // new dial tone; the order is in the processor's file.
        // Off hook, the service, each entry; true once the last is keyed.
        auto keyed = [&](int l, std::string_view service, std::initializer_list<std::string_view> entries,
                         unsigned* mark) {
            auto& p = *L[l].phone;
            auto collects = [&](bool new_dial_tone) {
                return wait(L[l], [&](const sim::PhoneState& s) {
                    return s.statuses > *mark && s.status && s.status->state == sim::port_state::Dial &&
                           (s.status->indicator == 5 || (new_dial_tone && s.status->tone == sim::tone::Dial));
                });
            };
            *mark = p.State().statuses;
            if (!p.OffHook() || !collects(true)) return false;
            *mark = p.State().statuses;
            if (!p.DialDtmf(service)) return false;
            for (auto e : entries) {
                if (!collects(false)) return false;
                *mark = p.State().statuses;
                if (!p.DialDtmf(e)) return false;
            }
            return true;
        };
        // `done` is awaited before the hang-up: the port's own status after the
        // last digit can look like the service's answer, so the record tells.
        auto dialogue = [&](int l, std::string_view service, std::initializer_list<std::string_view> entries,
                            const std::function<bool()>& done) {
            unsigned mark = 0;
            return keyed(l, service, entries, &mark) &&
                   wait(L[l], [&](const sim::PhoneState& s) {
                       return s.statuses > mark && s.status && s.status->state == sim::port_state::Dial &&
                              s.status->tone == sim::tone::Dial;
                   }) &&
                   done() && L[l].phone->OnHook() && wait(L[l], idle);
        };
        auto wakeup_active = [&](uint8_t active) {
            return Eventually([&] {
                auto image = ex.Image();
                return image &&
                       image->records[PortRecordNumber(0, Sleeper)].as<ExtensionBody>().wakeup_active == active;
            }, kStep);
        };
        if (!dialogue(Sleeper, kWakeUp, {"6", "45"}, [&] { return wakeup_active(1); }))
            return fail("wake-up ordered", {Sleeper});
        if (!dialogue(Sleeper, kWakeUpCancel, {}, [&] { return wakeup_active(0); }))
            return fail("wake-up cancelled", {Sleeper});
        const std::string& target = L[ShortTarget].number;
        unsigned mark = 0;
        if (!keyed(ShortCaller, kShort, {std::string_view(target).substr(target.size() - 1)}, &mark) ||
            !wait(L[ShortTarget], [](auto& s) { return s.ringing; }))
            return fail("short number rings", {ShortCaller, ShortTarget});
        if (!L[ShortCaller].phone->OnHook() || !wait(L[ShortCaller], idle) || !wait(L[ShortTarget], idle))
            return fail("short-number call ended", {ShortCaller, ShortTarget});
        *conversations += 3;
        return {};
    }

    // A call out over "00" answered by the far end, then a call in on "02"
    // answered by its destination; each released by the extension. Empty
    // when every step came.
    std::string TrunkCalls(int round) const {
        const Line& caller = lines[trunk_line::TrunkCaller];
        const Line& dest = lines[trunk_line::TrunkDest];
        auto& out = *trunks[0];
        auto& in = *trunks[1];
        auto fail = [&](const std::string& what, const Line& line) {
            return fmt::format("trunk round {}: {}\n{}", round, what, Account(line));
        };
        auto wait = [](const Line& l, auto done) { return l.phone->WaitUntil(done, kStep); };
        auto idle = [](const sim::PhoneState& s) {
            return !s.hook_off && s.status && s.status->state == sim::port_state::Idle &&
                   s.channel == sim::kNoChannel && !s.ringing;
        };
        auto talking = [&](const Line& l, sim::TrunkLineSim& t) {
            return dx->WaitUntil(
                [&](const sim::DxSim& d) {
                    auto a = l.phone->pcm_channel();
                    auto st = t.State().status;
                    return a && st && st->channel() != 63 && d.Connected(*a, st->channel());
                },
                kStep);
        };
        // Out: the digits after the trunk's number go down the line. Keys
        // that reach the call one by one after it is answered are not sent
        // down an analogue trunk, so the seizure is accepted only once all
        // keys are in (they are on the line before the acknowledge).
        const unsigned seized = out.State().seizures;
        if (!caller.phone->OffHook() || !wait(caller, [](auto& s) { return s.heard_tone == sim::tone::Dial; }) ||
            !caller.phone->DialDtmf(std::string(kTrunkOut) + "56"))
            return fail("call out dialled", caller);
        if (!out.WaitUntil([&](const sim::TrunkLineState& s) { return s.seizures > seized; }, kStep) ||
            !out.SendSeizureAck(true))
            return fail("trunk seized", caller);
        if (!out.WaitUntil([](const sim::TrunkLineState& s) { return s.dialled == "56"; }, kStep))
            return fail("digits on the line: \"" + out.State().dialled + "\"", caller);
        out.PlayTone(sim::line_cpd::RingingTone);
        if (!out.WaitState(sim::trunk_state::WaitForBanswerOutgoing, kStep)) return fail("line rings", caller);
        out.Answer();
        if (!out.WaitState(sim::trunk_state::ConversationOutgoing, kStep) || !talking(caller, out))
            return fail("call out connected", caller);
        if (!caller.phone->OnHook() || !out.WaitState(sim::trunk_state::Idle, kStep) || !wait(caller, idle))
            return fail("call out ended", caller);
        // In: the routing list's destination rings and answers.
        if (!in.Ring() || !wait(dest, [](auto& s) { return s.ringing; })) return fail("call in rings", dest);
        if (!dest.phone->Answer() || !in.WaitState(sim::trunk_state::ConversationIncoming, kStep) ||
            !talking(dest, in))
            return fail("call in connected", dest);
        if (!dest.phone->OnHook() || !in.WaitState(sim::trunk_state::Idle, kStep) || !wait(dest, idle))
            return fail("call in ended", dest);
        return {};
    }

    // Calls to and from each terminal, one after the other; empty when every
    // step came. Returns the conversations they counted.
    std::string TerminalCalls(int round, int* conversations) const {
        auto fail = [&](const std::string& what, std::initializer_list<const Line*> shown) {
            std::string text = fmt::format("terminal round {}: {}\n", round, what);
            for (const Line* l : shown) text += Account(*l);
            return text;
        };
        auto wait = [](const Line& l, auto done) { return l.phone->WaitUntil(done, kStep); };
        auto idle = [](const sim::PhoneState& s) {
            return !s.hook_off && s.status && s.status->state == sim::port_state::Idle &&
                   s.channel == sim::kNoChannel && !s.ringing;
        };
        auto io_idle = [](const sim::IoPortState& s) {
            return s.status && s.status->state == sim::trunk_state::Idle && !s.listening() && !s.closed();
        };
        auto dial = [&](const Line& l, std::string_view number) {
            return l.phone->OffHook() && wait(l, [](auto& s) { return s.heard_tone == sim::tone::Dial; }) &&
                   l.phone->DialDtmf(number);
        };
        auto talking = [&](const Line& l, const sim::IoPortSim& p) {
            return wait(l, [](auto& s) { return s.channel != sim::kNoChannel; }) &&
                   dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(*l.phone->pcm_channel(), p.State().channel()); },
                                 kStep);
        };
        const Line& phone = lines[term::Phone];
        // The intercom station and the digital telephone call and are called
        // like telephones; they hang up first (a station let go by its caller
        // is told to rest rather than hearing busy tone).
        for (int t : {term::Intercom, term::Digital}) {
            const Line& terminal = terminals[std::size_t(t)];
            if (auto f = Call(phone, terminal, false); !f.empty()) return f;
            if (auto f = Call(terminal, phone, true); !f.empty()) return f;
            *conversations += 2;
        }
        // The talk-back station calls its master by a button; the master hangs
        // up and the station goes back to rest by itself.
        const Line& station = terminals[term::TalkBack];
        const Line& master = lines[term::Master];
        if (!station.phone->PressButton(1) || !wait(master, [](auto& s) { return s.ringing; }))
            return fail("the station's master rings", {&station, &master});
        if (!master.phone->Answer() || !wait(station, [](auto& s) { return s.channel != sim::kNoChannel; }))
            return fail("the station talks with its master", {&station, &master});
        if (!master.phone->OnHook() || !wait(station, idle) || !wait(master, idle))
            return fail("the station's call ended", {&station, &master});
        *conversations += 2;  // the station's own call that repeats the release order counts too
        // The speaker answers with E and is let go by its caller; the
        // announcer's E calls its line, and dropping it ends the call.
        auto& announcer = *io[0];
        auto& speaker = *io[1];
        auto& relay = *io[2];
        const Line& caller = lines[term::AudioCaller];
        const Line& dest = lines[term::AudioDest];
        if (!dial(caller, term::kSpeaker) || !speaker.WaitState(sim::trunk_state::WaitForBanswerOutgoing, kStep) ||
            !speaker.SetEar(true) || !talking(caller, speaker))
            return fail("the speaker talks", {&caller});
        if (!caller.phone->OnHook() || !wait(caller, idle) || !speaker.SetEar(false) || !speaker.WaitUntil(io_idle, kStep))
            return fail("the speaker's call ended", {&caller});
        if (!announcer.SetEar(true) || !wait(dest, [](auto& s) { return s.ringing; }) || !dest.phone->Answer() ||
            !talking(dest, announcer))
            return fail("the announcer talks", {&dest});
        if (!announcer.SetEar(false) || !wait(dest, [](auto& s) { return s.heard_tone == sim::tone::Busy; }) ||
            !dest.phone->OnHook() || !wait(dest, idle) || !announcer.WaitUntil(io_idle, kStep))
            return fail("the announcer's call ended", {&dest});
        *conversations += 2;
        // The relay is on while it is called.
        const Line& switcher = lines[term::RelayCaller];
        if (!dial(switcher, term::kRelay) || !relay.WaitUntil([](auto& s) { return s.closed(); }, kStep))
            return fail("the relay is on", {&switcher});
        if (!switcher.phone->OnHook() || !wait(switcher, idle) || !relay.WaitUntil(io_idle, kStep))
            return fail("the relay is off", {&switcher});
        ++*conversations;
        return {};
    }

    // Nothing left over after `calls` calls.
    void ExpectNothingLeft(int calls) {
        for (auto& line : lines) {
            auto s = line.phone->State();
            EXPECT_FALSE(s.hook_off) << Account(line);
            EXPECT_TRUE(s.status && s.status->state == sim::port_state::Idle) << Account(line);
            EXPECT_EQ(s.channel, sim::kNoChannel) << Account(line);
            EXPECT_EQ(s.errors, 0u) << Account(line);
        }
        for (auto& t : trunks) {
            auto s = t->State();
            EXPECT_TRUE(s.status && s.status->state == sim::trunk_state::Idle && !s.hook_off()) << t->name();
        }
        for (auto& line : terminals) {
            auto s = line.phone->State();
            EXPECT_TRUE(!s.hook_off && s.status && s.status->state == sim::port_state::Idle) << Account(line);
            EXPECT_EQ(s.channel, sim::kNoChannel) << Account(line);
            EXPECT_EQ(s.errors, 0u) << Account(line);
        }
        for (auto& p : io) {
            auto s = p->State();
            EXPECT_TRUE(s.status && s.status->state == sim::trunk_state::Idle && !s.listening() && !s.closed())
                << p->name();
        }
        EXPECT_EQ(dx->BusyCount(), 0);
        EXPECT_EQ(dx->bad_commands(), 0);
        // Each CLO closes after its close time-out and lowers the count.
        EXPECT_TRUE(Eventually([&] { return Label("ConversationsLabel") == "0"; }, 20s)) << Status();
        EXPECT_EQ(Label("TotalLabel"), std::to_string(calls)) << Status();
        EXPECT_TRUE(ex.processor->Running());
        ex.ExpectCleanLog({"Unexpected event", "Unknown HDLC", "DX: #", "CLO: #", "AATNK_QXT", "FIO_QXT"});
        // The processor's own account: no CLO, timeslot or port left busy, no error line.
        ExpectAllBackToIdle(ex, 20s);
    }

    // The processor's resident memory (VmRSS), 0 when unknown.
    long ResidentKb() const {
        std::string status = ReadText("/proc/" + std::to_string(ex.processor->pid()) + "/status");
        auto at = status.find("VmRSS:");
        return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
    }

    RackExchange ex;
    std::vector<Line> lines;
    std::vector<std::shared_ptr<sim::TrunkLineSim>> trunks;
    std::vector<Line> terminals;                       // talk-back, intercom, digital
    std::vector<std::shared_ptr<sim::IoPortSim>> io;  // announcer, speaker, relay
    std::shared_ptr<sim::DxSim> dx;
};

// One exchange for both halves: its start-up takes longer than many calls.
TEST_F(CallSoak, ManyCallsInARowThenManyAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartExchange(2, racksim::Protocol::V2, true, true));
    const int in_a_row = CountFromEnv("QX_SOAK_CALLS", QX_SOAK_CALLS);
    const int rounds = CountFromEnv("QX_SOAK_ROUNDS", QX_SOAK_ROUNDS);
    const int n = int(lines.size());
    int calls = 0;

    // In a row: every line calls and is called, on its own board and across.
    // B's early hang-up only takes effect after its 3 s answer guard, so B
    // releases only every 50th call here and half of the calls at once below.
    // Resident memory once the CLOs a call needs exist, against the end.
    const int warm = std::min(in_a_row, 20);
    long rss_start = 0;
    for (int i = 0; i < in_a_row; ++i) {
        if (i == warm) rss_start = ResidentKb();
        const int a = (i * 7) % n;
        const int b = (a + 1 + i % (n - 1)) % n;
        const std::string fault = Call(lines[a], lines[b], i % 50 != 49);
        ASSERT_EQ(fault, "") << "call " << i << " of " << in_a_row << " in a row\n" << Log();
        ++calls;
    }
    const long rss_end = ResidentKb();
    fmt::print("soak: {} calls in a row; processor resident memory {} kB after {} calls, {} kB at the end ({:+} kB)\n",
               in_a_row, rss_start, warm, rss_end, rss_end - rss_start);
    // `./qx soak` sets a bound; CI runs too few calls for memory figures to mean much.
    if (const int growth = CountFromEnv("QX_SOAK_RSS_GROWTH_KB", 0, 0); growth > 0 && in_a_row > warm) {
        EXPECT_LE(rss_end - rss_start, growth) << "resident memory grew over the calls";
    }

    // At once: 8 pairs (16 of the 32 lines) in each round, new pairs each round.
    constexpr int kPairs = 8;
    std::vector<int> order(lines.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(5000);
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::string> faults(kPairs);
        std::latch go(kPairs);
        std::vector<std::thread> pairs;
        for (int p = 0; p < kPairs; ++p)
            pairs.emplace_back([&, p] {
                go.arrive_and_wait();  // all lift their handsets together
                faults[p] = Call(lines[order[2 * p]], lines[order[2 * p + 1]], (p + round) % 2 == 0);
            });
        for (auto& t : pairs) t.join();
        for (int p = 0; p < kPairs; ++p) EXPECT_EQ(faults[p], "") << "round " << round << ", pair " << p;
        ASSERT_FALSE(HasFailure()) << Log();
        calls += kPairs;
    }

    const int service_rounds = CountFromEnv("QX_SOAK_SERVICE_CALLS", QX_SOAK_SERVICE_ROUNDS);
    for (int round = 0; round < service_rounds; ++round) {
        const std::string fault = ServiceCalls(round, &calls);
        ASSERT_EQ(fault, "") << Log();
    }
    const int trunk_rounds = CountFromEnv("QX_SOAK_TRUNK_CALLS", QX_SOAK_TRUNK_ROUNDS);
    for (int round = 0; round < trunk_rounds; ++round) {
        const std::string fault = TrunkCalls(round);
        ASSERT_EQ(fault, "") << Log();
        calls += 2;
    }
    const int terminal_rounds = CountFromEnv("QX_SOAK_TERMINAL_CALLS", QX_SOAK_TERMINAL_ROUNDS);
    for (int round = 0; round < terminal_rounds; ++round) {
        const std::string fault = TerminalCalls(round, &calls);
        ASSERT_EQ(fault, "") << Log();
    }
    ExpectNothingLeft(calls);
    fmt::print("soak: {} calls in all; processor resident memory {} kB after {} rounds of {} calls at once\n", calls,
               ResidentKb(), rounds, kPairs);
}

TEST_F(CallSoak, CallsOnPccpV1) {
    ASSERT_NO_FATAL_FAILURE(StartExchange(1, racksim::Protocol::V1));
    ASSERT_EQ(Call(lines[2], lines[3], false), "") << Log();
    ASSERT_EQ(Call(lines[3], lines[2], true), "") << Log();
    ExpectNothingLeft(2);
}

}  // namespace
