// One running exchange shared by every case of a test program: an AEXT16 that
// carries the DX, telephones on its first lines, the program's services and
// port settings made by qxcfg, QXproces up against the simulated rack. A
// program's fixture derives from PhoneExchangeTest and starts the exchange in
// its SetUpTestSuite; the exchange stops when the program ends. Every case
// leaves it idle (ExpectAllSettled), so the next case starts from rest.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

namespace qx::test {

namespace sim = qx::racksim::boards;

struct PhoneExchangeSetup {
    int board_lines = 16;  // lines of the AEXT16
    int phones = 16;       // telephones on lines 0..phones-1
    // Services, port settings and file edits, once the board is in the file;
    // given the lines' call numbers.
    std::function<void(RackExchange&, const std::vector<std::string>& numbers)> configure;
};

class PhoneExchangeTest : public ::testing::Test {
public:
    // Once per program; later calls (further suites) find it running.
    static void StartExchange(const PhoneExchangeSetup& setup) {
        using namespace std::chrono_literals;
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", std::to_string(setup.board_lines)});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        auto image = ex->Image();
        ASSERT_TRUE(image);
        numbers.clear();
        for (int l = 0; l < setup.phones; ++l)
            numbers.push_back(image->records[PortRecordNumber(0, l)].call_number.str());
        if (setup.configure) setup.configure(*ex, numbers);
        if (::testing::Test::HasFailure()) return;

        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        phones.clear();
        for (int l = 0; l < setup.phones; ++l) {
            phones.push_back(sim::PhoneAt(ex->boards, 0, uint8_t(l)));
            ASSERT_TRUE(phones.back());
            ASSERT_FALSE(numbers[l].empty());
            phones.back()->SetLabel(numbers[l]);
        }
        dx = sim::DxOf(ex->boards, 0);
        ASSERT_TRUE(dx);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        // A short supervision tick: the boards are registered in seconds.
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({{"QX_TEST_TICK_MS", "200"}}, 40s));
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        started = true;
    }
    static void StopExchange() {
        if (ex) ex->Stop();
        phones.clear();
        dx.reset();
        ex.reset();
        started = false;
    }
    // qxcfg add-service with the call number and further fields.
    static void AddService(RackExchange& e, const std::string& type, const std::string& number,
                           std::vector<std::string> fields = {}) {
        fields.insert(fields.begin(), {"add-service", type, "call_number=" + number});
        e.Qxcfg(fields);
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        log_from = ex->Log().size();
    }
    // A case that failed half-way must not leave the next one a phone off hook.
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p->hook_off()) p->OnHook();
    }

    static sim::ExtensionSim& Phone(int l) { return *phones[std::size_t(l)]; }
    // The log since the case began.
    std::string Log() const {
        const std::string all = ex->Log();
        return all.substr(std::min(log_from, all.size()));
    }
    // The phone's latest events, for failure messages.
    static std::string Account(int l) {
        std::string text = "-- phone " + Phone(l).name() + " (" + numbers[std::size_t(l)] + "):\n";
        auto events = Phone(l).History();
        for (std::size_t i = events.size() > 20 ? events.size() - 20 : 0; i < events.size(); ++i)
            text += "   " + events[i].text + "\n";
        return text;
    }
    static bool IdleNotRinging(const sim::PhoneState& s) {
        return !s.ringing && s.channel == sim::kNoChannel && s.status && s.status->state == sim::port_state::Idle;
    }

    // Off hook and dial tone (once the last call has let the port go).
    void Lift(int l) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(Phone(l).WaitState(sim::port_state::Idle, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).OffHook());
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Dial, 10s)) << Account(l) << Log();
    }
    void Dial(int l, std::string_view number) {
        ASSERT_NO_FATAL_FAILURE(Lift(l));
        ASSERT_TRUE(Phone(l).DialDtmf(number));
    }
    // `b` answered `a`'s call: both have a timeslot, connected on the DX.
    void ExpectConnected(int a, int b) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(Phone(a).WaitPcm(10s)) << Account(a) << Log();
        ASSERT_TRUE(Phone(b).WaitPcm(10s)) << Account(b) << Log();
        const uint8_t ta = *Phone(a).pcm_channel(), tb = *Phone(b).pcm_channel();
        EXPECT_NE(ta, tb);
        ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tb); }, 10s)) << Log();
    }
    // `first` hangs up; the other side hears busy tone and hangs up too.
    void Release(int first, int second) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(Phone(first).OnHook());
        ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        ASSERT_NO_FATAL_FAILURE(ExpectBusyAndHangUp(second));
    }
    void ExpectBusyAndHangUp(int l) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Busy, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).OnHook());
    }

    // ---- Dialogues that collect entry by entry (features, services).
    // Off hook, a fresh dial tone, the service's number.
    void DialService(int l, std::string_view service) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(Phone(l).WaitState(sim::port_state::Idle, 10s)) << Account(l) << Log();
        sent_at = Phone(l).State().statuses;
        ASSERT_TRUE(Phone(l).OffHook());
        ASSERT_NO_FATAL_FAILURE(WaitDialStart(l, true));
        sent_at = Phone(l).State().statuses;
        ASSERT_TRUE(Phone(l).DialDtmf(service));
    }
    // The port has been told to collect again: a fresh status in Dial, with
    // the collecting indicator for the next entry of a dialogue, or with dial
    // tone itself for a new dial tone at its end.
    void WaitDialStart(int l, bool new_dial_tone = false) {
        using namespace std::chrono_literals;
        const unsigned since = sent_at;
        ASSERT_TRUE(Phone(l).WaitUntil(
            [&](const sim::PhoneState& s) {
                return s.statuses > since && s.status && s.status->state == sim::port_state::Dial &&
                       (s.status->indicator == 5 || (new_dial_tone && s.status->tone == sim::tone::Dial));
            },
            10s))
            << Account(l) << Log();
    }
    // Keys one entry once the port collects for it.
    void Key(int l, std::string_view digits) {
        ASSERT_NO_FATAL_FAILURE(WaitDialStart(l));
        sent_at = Phone(l).State().statuses;
        ASSERT_TRUE(Phone(l).DialDtmf(digits));
    }
    // The dialogue is done: the caller may dial again; it hangs up.
    void ExpectNewDialToneAndHangUp(int l) {
        ASSERT_NO_FATAL_FAILURE(WaitDialStart(l, true));
        ASSERT_TRUE(Phone(l).OnHook());
    }

    // The end of every case: all phones on hook and idle without a channel,
    // nothing switched on the DX, every call closed, nothing wrong in the log
    // since the case began except the texts in `expected`.
    void ExpectAllSettled(std::vector<std::string_view> expected = {}) {
        using namespace std::chrono_literals;
        for (std::size_t l = 0; l < phones.size(); ++l)
            EXPECT_TRUE(phones[l]->WaitUntil(
                [](const sim::PhoneState& s) { return !s.hook_off && IdleNotRinging(s); }, 10s))
                << Account(int(l)) << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        EXPECT_EQ(dx->bad_commands(), 0);
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        std::vector<std::string_view> bad;
        for (std::string_view text : {"Unexpected event", "DX: #", "CLO: #", "QXT: #"})
            if (std::find(expected.begin(), expected.end(), text) == expected.end()) bad.push_back(text);
        ex->ExpectCleanLog(bad, log_from);
        EXPECT_TRUE(ex->processor->Running());
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::vector<std::shared_ptr<sim::ExtensionSim>> phones;
    static inline std::vector<std::string> numbers;
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline bool started = false;
    std::size_t log_from = 0;
    unsigned sent_at = 0;  // the phone's status count when it last dialled
};

// Stops the shared exchange when the program ends.
class StopPhoneExchange : public ::testing::Environment {
    void TearDown() override { PhoneExchangeTest::StopExchange(); }
};
inline const ::testing::Environment* const stop_phone_exchange =
    ::testing::AddGlobalTestEnvironment(new StopPhoneExchange);

}  // namespace qx::test
