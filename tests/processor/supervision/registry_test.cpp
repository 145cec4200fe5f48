// The registry's states driven tick by tick with a manual clock, a captured
// link and reports delivered as the rack would send them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/codes.h"
#include "config/operations.h"
#include "processor/frame/shared.h"
#include "processor/supervision/registry.h"
#include "tests/processor/ports/port_fakes.h"

namespace qx::supervision::test {
namespace {

using ports::HdlcMessage;
using namespace qx::ports::test;

// Builds a card report shaped as the rack sends it. The address goes in byte 2, the length is 8
// plus 2 per entry in byte 4, opcode 0x21 in byte 5, the type in byte 6 and the entry count in
// byte 7. Entries follow from byte 8 in pairs. For example, three entries give length 14 and fill
// bytes 8 to 13.
HdlcMessage Report(int board, int type, std::vector<std::pair<int, int>> entries = {}) {
    HdlcMessage m;
    m.bytes[2] = uint8_t(board);
    m.bytes[4] = uint8_t(8 + 2 * entries.size());
    m.bytes[5] = 0x21;
    m.bytes[6] = uint8_t(type);
    m.bytes[7] = uint8_t(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        m.bytes[8 + 2 * i] = uint8_t(entries[i].first);
        m.bytes[9 + 2 * i] = uint8_t(entries[i].second);
    }
    return m;
}

// Produces count entries, each holding first_byte followed by its position 0, 1, 2 and so on.
std::vector<std::pair<int, int>> Lines(int first_byte, int count) {
    std::vector<std::pair<int, int>> e;
    for (int i = 0; i < count; ++i) e.push_back({first_byte, i});
    return e;
}

// Every hook only records what it was given. ConversationsNow is a global shared by all tests, so
// each test starts it at 0.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() {
        InitialiseFile(*config);
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
        env.clock = &clock;
        hooks.set_label = [this](std::string_view t) { labels.emplace_back(t); };
        hooks.control_message = [this](int c, int d) { commands.push_back({c, d}); };
        hooks.request_restart = [this] { ++restarts; };
        hooks.install_numbers = [this] { ++number_installs; };
        hooks.flush = [this] { ++flushes; };
        hooks.rack_silent_notice = [this](int rack) { silent_racks.push_back(rack); };
        frame::ConversationsNow = 0;
    }

    // The platform setting chooses which configuration file name appears in the log. Traffic sent
    // during construction is cleared, so Commands() starts empty.
    void Build(frame::PlatformSetting setting = frame::PlatformSetting::Linux) {
        registry = std::make_unique<TREGISTRY_CLASS>(env, hooks, nullptr, setting);
        registry->BuildPortObjects(TREGISTRY_CLASS::BuildMode::First);
        link.Clear();
    }
    // The scheduler's work runs synchronously after each timer event, so each tick is fully
    // processed before the next one begins.
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            registry->TimerExpired();
            scheduler.RunAll();
        }
    }
    void Deliver(const HdlcMessage& m) {
        registry->ReceiveHDLC(m);
        scheduler.RunAll();
    }
    // Commands sent, as "<board>:<command>".
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        for (auto& m : link.Sent())
            if (m.bytes[5] == 0x20) out.push_back(std::to_string(m.bytes[0]) + ":" + std::to_string(m.bytes[6]));
        return out;
    }
    ports::TBASIC_QXT_CLASS* Port(int board, int individual) {
        return registry->PortAt(PortRecordNumber(board, individual));
    }
    // Brings the registry to Operating with the boards answering.
    void BringUp(const std::vector<HdlcMessage>& reports) {
        Tick(2);  // Reset, Reporting
        for (auto& r : reports) Deliver(r);
        while (registry->registry_state() != reg_state::Operating) Tick();
        link.Clear();
        labels.clear();
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ManualScheduler scheduler;
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'000'000'000)), true};
    ports::PortEnv env;
    RegistryHooks hooks;
    std::unique_ptr<TREGISTRY_CLASS> registry;
    std::vector<std::string> labels;
    std::vector<std::pair<int, int>> commands;
    std::vector<int> silent_racks;
    int restarts = 0, number_installs = 0, flushes = 0;
};

TEST_F(RegistryTest, StartUpResetsReportsInitialisesAndOperates) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 1, 8), OpResult::Ok);
    Build();
    EXPECT_EQ(registry->registry_state(), reg_state::StartUp);
    EXPECT_EQ(registry->StatusText(), "Start up");
    // The number table is installed once while the registry is built, before any tick.
    EXPECT_EQ(number_installs, 1);
    Tick();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"127:0", "127:0", "127:0"}));
    EXPECT_EQ(labels.back(), "Reset");
    link.Clear();
    Tick();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"127:1"}));
    EXPECT_EQ(labels.back(), "Reporting");
    EXPECT_EQ(config->header.reload_request, 0);
    Deliver(Report(1, board_type::AEXT8));
    // The slot shows OK as soon as the report arrives, without waiting for a tick.
    EXPECT_EQ(registry->SlotStatus(0, 1), "OK");
    link.Clear();
    Tick(3);  // 3 + 0.2 * 1 ticks of reporting
    EXPECT_EQ(registry->registry_state(), reg_state::Initializing);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"127:2"}));
    // Initializing is entered with the board still blocked. The next tick unblocks its eight
    // ports.
    EXPECT_TRUE(Port(1, 0)->IsBlocked());
    Tick();
    EXPECT_EQ(labels.back(), "Initialising Rack 0 Board 1");
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(Port(1, i)->IsBlocked()) << i;
    link.Clear();
    Tick(3);
    EXPECT_EQ(registry->registry_state(), reg_state::Operating);
    EXPECT_TRUE(registry->IsOperating());
    EXPECT_EQ(Commands(), (std::vector<std::string>{"127:4"}));
    EXPECT_EQ(labels.back(), "Operating");
}

TEST_F(RegistryTest, ReportingLastsThreeTicksPlusAFifthOfTheBoards) {
    struct Case {
        int boards, ticks;
    };
    // Reporting lasts 3 ticks plus the board count divided by 5 in whole numbers: 4 boards give 3
    // ticks, 12 give 3 + 2 = 5 and 15 give 6. The cap of 20 stops the loop if Reporting never
    // ends.
    for (Case c : {Case{0, 3}, Case{4, 3}, Case{10, 5}, Case{12, 5}, Case{15, 6}}) {
        InitialiseFile(*config);
        // Only the board records are marked as FIO2. No ports are created, yet these boards still
        // count toward the length of Reporting.
        for (int i = 0; i < c.boards; ++i) config->boards[i].board_type = board_type::FIO2;
        Build();
        Tick(2);
        int ticks = 0;
        while (registry->registry_state() == reg_state::Reporting && ticks < 20) {
            Tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks) << c.boards << " boards";
    }
}

TEST_F(RegistryTest, AddressesAreRegisteredAndTaskZeroIsTheRegistry) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 1, 2, 8), OpResult::Ok);
    Build();
    // The AEXT8 in rack 1 slot 2 answers at address 32 + 2 = 34 and uses board record 18 + 2 = 20.
    // Task 3 maps to individual 2.
    auto e = registry->address_table().Lookup(34, 3);
    EXPECT_EQ(e.qxt_index, PortRecordNumber(20, 2));
    EXPECT_EQ(e.object, Port(20, 2));
    // Task 0 maps to the registry even at an address with no board, and so does the spare record.
    EXPECT_EQ(registry->address_table().Lookup(5, 0).object, registry.get());
    EXPECT_EQ(registry->PortAt(kSpareRecordNumber), registry.get());
    EXPECT_EQ(registry->SlotInstalled(1, 2), "AEXT8");
    // Before any report arrives, the status shows " - ".
    EXPECT_EQ(registry->SlotStatus(1, 2), " - ");
}

TEST_F(RegistryTest, LineMismatchUnblocksOnlyTheConfiguredLines) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
    Build();
    // The installed text adds the configured line count to the AEXT16 name.
    EXPECT_EQ(registry->SlotInstalled(0, 0), "AEXT16-8");
    Tick(2);
    auto entries = Lines(10, 16);
    for (int i = 0; i < 8; ++i) entries.push_back({3, i});
    Deliver(Report(0, board_type::AEXT16, entries));
    EXPECT_EQ(registry->SlotStatus(0, 0), "Line mismatch");
    EXPECT_EQ(registry->Board(0).reported_lines, 8u);
    EXPECT_EQ(registry->Board(0).entry_count, 24u);
    while (registry->registry_state() != reg_state::Operating) Tick();
    // Only the eight configured lines are unblocked, even though the report counts as a line
    // mismatch.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(Port(0, i)->IsBlocked()) << i;
    // The DX at individual 25 (task 26) is beyond the lines.
    ASSERT_NE(registry->dx(), nullptr);
    EXPECT_TRUE(registry->dx()->IsBlocked());
}

TEST_F(RegistryTest, FewerLinesReportedThanConfiguredIsALineMismatch) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 16), OpResult::Ok);
    Build();
    Tick(2);
    Deliver(Report(0, board_type::AEXT16, Lines(10, 8)));
    EXPECT_EQ(registry->SlotStatus(0, 0), "Line mismatch");
    // Reporting 8 lines on an AEXT16 configured with 16 is a line mismatch.
    EXPECT_EQ(registry->Board(0).reported_lines, 8u);
}

TEST_F(RegistryTest, ABoardThatMissesItsPollIsBlockedThirtyTicksLaterAndUnblockedWhenBack) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 0, 8), OpResult::Ok);
    Build();
    BringUp({Report(0, board_type::AEXT8)});
    ASSERT_FALSE(Port(0, 0)->IsBlocked());
    // With 1 installed board, 1 + 10 quiet ticks pass after Operating, and the next tick polls
    // slot 0.
    Tick(registry->installed_boards() + 10);  // the poll delay
    EXPECT_TRUE(Commands().empty());
    Tick();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"0:1"}));
    EXPECT_EQ(registry->SlotStatus(0, 0), " ? ");
    // One slot every sixth tick, in slot order.
    link.Clear();
    Tick(6 * 4);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"1:1", "2:1", "3:1", "4:1"}));
    EXPECT_FALSE(Port(0, 0)->IsBlocked());
    // After 1 + 24 + 5 = 30 ticks counted from the poll's own tick, the next tick blocks the
    // board. The count shows the poll waits 30 ticks for an answer.
    Tick(5);
    EXPECT_FALSE(Port(0, 0)->IsBlocked());
    Tick();  // 30 ticks after the poll of slot 0
    EXPECT_TRUE(Port(0, 0)->IsBlocked());
    EXPECT_EQ(registry->SlotStatus(0, 0), " - ");
    // A later report clears the block at once and sets the status back to OK.
    Deliver(Report(0, board_type::AEXT8));
    EXPECT_FALSE(Port(0, 0)->IsBlocked());
    EXPECT_EQ(registry->SlotStatus(0, 0), "OK");
}

TEST_F(RegistryTest, ABoardThatAnswersItsPollStaysUnblocked) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 0, 8), OpResult::Ok);
    Build();
    BringUp({Report(0, board_type::AEXT8)});
    Tick(registry->installed_boards() + 11);
    Deliver(Report(0, board_type::AEXT8));
    // Sixty ticks cover the 30-tick deadline twice, so an answered poll never blocks the board.
    Tick(60);
    EXPECT_FALSE(Port(0, 0)->IsBlocked());
    EXPECT_EQ(registry->SlotStatus(0, 0), "OK");
}

TEST_F(RegistryTest, PollingWalksBothRacks) {
    Build();
    BringUp({});
    // With no installed boards the quiet time is 10 ticks, and the 11th tick sends the first poll.
    Tick(10);
    std::vector<std::string> expected;
    for (int rack = 0; rack < 2; ++rack)
        for (int slot = 0; slot < 18; ++slot) expected.push_back(std::to_string(rack * 32 + slot) + ":1");
    expected.push_back("0:1");
    // 36 slots polled 6 ticks apart take 216 ticks, so 217 ticks hold 37 polls. The last one
    // returns to address 0.
    Tick(1 + 36 * 6);
    EXPECT_EQ(Commands(), expected);
}

TEST_F(RegistryTest, ANewBoardInOperatingIsAddedBuiltAndUnblocked) {
    Build();
    BringUp({});
    // In Operating a new board is written into the configuration, and its ports are built and
    // unblocked at once without leaving Operating.
    Deliver(Report(3, board_type::AEXT8));
    EXPECT_EQ(config->boards[3].board_type, board_type::AEXT8);
    EXPECT_EQ(registry->SlotInstalled(0, 3), "AEXT8");
    ASSERT_NE(Port(3, 0), nullptr);
    EXPECT_EQ(registry->address_table().Lookup(3, 1).object, Port(3, 0));
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(Port(3, i)->IsBlocked());
    EXPECT_EQ(registry->registry_state(), reg_state::Operating);
}

TEST_F(RegistryTest, ANewBoardInReportingLeadsToARebuildAndANewReset) {
    Build();
    Tick(2);
    // During Reporting a new board shows "New" and sets reload_request. It is not built until
    // Reporting ends.
    Deliver(Report(3, board_type::AEXT8));
    EXPECT_EQ(registry->SlotStatus(0, 3), "New");
    EXPECT_EQ(config->header.reload_request, 1);
    link.Clear();
    // With no boards, Reporting ends after 3 ticks. The registry then rebuilds, clears
    // reload_request and starts again with three resets.
    Tick(3);
    EXPECT_EQ(registry->registry_state(), reg_state::Reset);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"127:0", "127:0", "127:0"}));
    EXPECT_EQ(config->header.reload_request, 0);
    EXPECT_NE(Port(3, 0), nullptr);
    EXPECT_EQ(registry->Board(3).configured_type, board_type::AEXT8);
}

TEST_F(RegistryTest, NewAext16InReportingShowsItsLines) {
    Build();
    Tick(2);
    Deliver(Report(2, board_type::AEXT16, Lines(10, 16)));
    EXPECT_EQ(registry->SlotInstalled(0, 2), "AEXT16-16");
    // The line count of a new board is taken from its report.
    EXPECT_EQ(config->boards[2].line_count, 16);
}

TEST_F(RegistryTest, BadReportsAreRefusedAndChangeNothing) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 0, 8), OpResult::Ok);
    Build();
    BringUp({Report(0, board_type::AEXT8)});
    // Every byte of the configuration is copied, so a write anywhere in it would show up as a
    // difference.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(config.get()),
                                reinterpret_cast<uint8_t*>(config.get()) + sizeof(SYSTEM_CONFIG));
    auto state0 = registry->Board(0);

    HdlcMessage too_many = Report(0, board_type::AEXT16, Lines(10, 49));
    too_many.bytes[7] = 60;  // more entries than a message holds
    HdlcMessage short_msg = Report(0, board_type::AEXT16, Lines(10, 8));
    short_msg.bytes[4] = 12;  // the length does not cover the entries
    std::vector<HdlcMessage> bad = {
        Report(50, board_type::AEXT8),                    // rack 1 slot 18
        Report(31, board_type::AEXT8),                    // slot 31
        Report(64, board_type::AEXT8),                    // beyond the racks
        Report(0, 13),                                    // unknown type
        too_many,
        short_msg,
        Report(5, board_type::AEXT16, Lines(10, 40)),     // a new board with too many lines
        Report(6, board_type::FIO4, Lines(13, 3)),        // a FIO4 has 2 or 4
    };
    for (auto& m : bad) Deliver(m);
    // Each bad report is logged once with #21, the code used in Operating.
    EXPECT_EQ(log.Count("Registry: #21 Error in message R_REPO"), int(bad.size()));
    std::vector<uint8_t> after(reinterpret_cast<uint8_t*>(config.get()),
                               reinterpret_cast<uint8_t*>(config.get()) + sizeof(SYSTEM_CONFIG));
    EXPECT_TRUE(before == after);
    EXPECT_EQ(registry->Board(0).reported_type, state0.reported_type);
    EXPECT_EQ(registry->Board(0).entry_count, state0.entry_count);
    // The new board at address 5 is refused, so no port is built for it.
    EXPECT_EQ(registry->PortAt(PortRecordNumber(5, 0)), nullptr);
}

TEST_F(RegistryTest, BadReportInReportingAndInitializingHaveTheirOwnTexts) {
    Build();
    Tick(2);
    Deliver(Report(50, 2));
    // A bad report is logged as #12 in Reporting and #17 in Initializing.
    EXPECT_TRUE(log.Has("Registry: #12 Error in message R_REPO"));
    Tick(3);
    ASSERT_EQ(registry->registry_state(), reg_state::Initializing);
    Deliver(Report(50, 2));
    EXPECT_TRUE(log.Has("Registry: #17 Error in message R_REPO"));
}

TEST_F(RegistryTest, TypeMismatchIsLogged) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 1, 2, 8), OpResult::Ok);
    Build();
    BringUp({});
    Deliver(Report(34, board_type::FIO2));
    EXPECT_TRUE(log.Has("Registry: #20 Mismatch between configuration and card report. HDLC address 34"));
    EXPECT_EQ(registry->SlotStatus(1, 2), "Type mismatch");
    // The status follows the latest report, so a matching report turns "Type mismatch" back into
    // OK.
    Deliver(Report(34, board_type::AEXT8));  // compared with board record 20
    EXPECT_EQ(registry->SlotStatus(1, 2), "OK");
}

TEST_F(RegistryTest, RemovedBoardIsBlockedAndRemovedMasterRestarts) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::FIO2_MASTER, 0, 0, 0), OpResult::Ok);
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 1, 8), OpResult::Ok);
    Build();
    // Ports on a FIO2_MASTER board are marked as being on the master board.
    EXPECT_TRUE(Port(0, 0)->onMasterBoard);
    EXPECT_FALSE(Port(1, 0)->onMasterBoard);
    BringUp({Report(0, board_type::FIO2_MASTER), Report(1, board_type::AEXT8)});
    ASSERT_FALSE(Port(1, 0)->IsBlocked());
    // A NoBoard report blocks an ordinary board's ports and shows " - " without sending any
    // control message.
    Deliver(Report(1, board_type::NoBoard));
    EXPECT_TRUE(Port(1, 0)->IsBlocked());
    EXPECT_EQ(registry->SlotStatus(0, 1), " - ");
    EXPECT_TRUE(commands.empty());
    Deliver(Report(0, board_type::NoBoard));
    // A NoBoard report for the master board asks the processor to restart through the
    // control-message hook.
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{kRestartProcessor, 0}}));
}

TEST_F(RegistryTest, AnInsertedBoardIsAskedToReportAndInitialise) {
    Build();
    BringUp({});
    Deliver(Report(7, board_type::New));
    // A board reporting as New is asked to report (1) and then to initialise (2), addressed by its
    // own address.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"7:1", "7:2"}));
}

TEST_F(RegistryTest, RestartRequestWaitsTenSecondsThenRestarts) {
    Build();
    BringUp({});
    HdlcMessage m;
    m.bytes[2] = 1;
    m.bytes[4] = 6;
    // Opcode 0x23 is the restart request, here from address 1 with a 6-byte length.
    m.bytes[5] = 0x23;
    int64_t before = clock.ElapsedMs();
    Deliver(m);
    EXPECT_EQ(restarts, 1);
    // The wait is measured on the manual clock, which has advanced at least 10,000 ms by the time
    // Deliver returns. The test therefore spends no real time waiting.
    EXPECT_GE(clock.ElapsedMs() - before, 10000);
}

TEST_F(RegistryTest, NumbersChangedReinstallsTheNumberTable) {
    Build();
    BringUp({});
    int installs = number_installs;
    // The flag is read on the next tick. The table is reinstalled, the flag is cleared and the
    // label goes back to Operating.
    config->header.numbers_changed = 1;
    Tick();
    EXPECT_EQ(number_installs, installs + 1);
    EXPECT_EQ(config->header.numbers_changed, 0);
    EXPECT_EQ(labels, (std::vector<std::string>{"Reinstalling number table", "Operating"}));
}

TEST_F(RegistryTest, ReloadRequestRestartsOnlyWhenNoCallIsUp) {
    Build();
    BringUp({});
    frame::ConversationsNow = 2;
    config->header.reload_request = 1;
    // While conversations are up, the reload is held back tick after tick.
    Tick(3);
    EXPECT_TRUE(commands.empty());
    frame::ConversationsNow = 0;
    // The first tick with no conversations sends kRestartProcessor and clears the flag.
    Tick();
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{kRestartProcessor, 0}}));
    EXPECT_EQ(config->header.reload_request, 0);
}

TEST_F(RegistryTest, AReloadKeepsTheConversationCountAndTheAddresses) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 1, 8), OpResult::Ok);
    Build();
    BringUp({Report(1, board_type::AEXT8)});
    frame::ConversationsNow = 1;
    auto* port = Port(1, 0);
    // Adding a board in Operating rebuilds the ports. The conversation count, the existing port
    // object, its address entry and its unblocked state all survive.
    Deliver(Report(3, board_type::AEXT8));  // rebuild under the configuration lock
    EXPECT_EQ(frame::ConversationsNow.load(), 1);
    EXPECT_EQ(Port(1, 0), port);
    EXPECT_EQ(registry->address_table().Lookup(1, 1).object, port);
    EXPECT_FALSE(port->IsBlocked());
}

TEST_F(RegistryTest, SingleControlsAndUnknownTypes) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 8), OpResult::Ok);  // DX and PWR
    QXT_RECORD& second_dx = config->records[PortRecordNumber(1, 3)];
    second_dx.qxt_type = qxt_type::DX;
    second_dx.port().board_address = 1;
    second_dx.port().task_number = 4;
    QXT_RECORD& second_pwr = config->records[PortRecordNumber(1, 4)];
    second_pwr.qxt_type = qxt_type::PWR_COM;
    config->records[PortRecordNumber(1, 5)].qxt_type = 9;  // no class
    config->records[PortRecordNumber(1, 6)].qxt_type = qxt_type::RealTimeClock;
    config->records[PortRecordNumber(1, 7)].qxt_type = qxt_type::RealTimeClock;
    config->records[VirtualRecordNumber(0)].qxt_type = qxt_type::PagingCall;
    config->records[VirtualRecordNumber(1)].qxt_type = qxt_type::UserAccount;
    Build();
    // The AEXT16 holds the DX at individual 25, which is the one kept. The second DX gets no port
    // object and is logged as #06.
    EXPECT_EQ(registry->dx(), Port(0, 25));
    EXPECT_EQ(registry->PortAt(PortRecordNumber(1, 3)), nullptr);
    EXPECT_TRUE(log.Has("Registry: #06 Configuration error: Multiple master cards found - delete all but one"));
    EXPECT_TRUE(log.Has("Registry: #07 Configuration error: Only one Power QXT must exist"));
    EXPECT_TRUE(log.Has("Registry: #07A Configuration error: Only one RTC QXT must exist"));
    EXPECT_EQ(log.Count("Registry: #08 Configuration error"), 1);
    // Of the two RTC records, the first one at individual 6 is kept and the second is logged as
    // #07A.
    EXPECT_EQ(registry->rtc(), Port(1, 6));
    ASSERT_NE(registry->PortAt(VirtualRecordNumber(0)), nullptr);
    // The PagingCall virtual record gets an object, and the UserAccount record gets none.
    EXPECT_EQ(registry->PortAt(VirtualRecordNumber(1)), nullptr);
    EXPECT_FALSE(log.Has("No DX QXT"));
    EXPECT_FALSE(log.Has("No PWR QXT"));
}

TEST_F(RegistryTest, MissingControlsAreLoggedInEachPlatformSetting) {
    Build(frame::PlatformSetting::Linux);
    // The file name and code in the log depend on the setting: Linux gives configuration_file with
    // #01 and #03, and Windows gives qx.mcf with #02 and #04.
    EXPECT_TRUE(log.Has("Registry: #01 No DX QXT found in configuration_file"));
    EXPECT_TRUE(log.Has("Registry: #03 No PWR QXT found in configuration_file"));
    Build(frame::PlatformSetting::Windows);
    EXPECT_TRUE(log.Has("Registry: #02 No DX QXT found in qx.mcf"));
    EXPECT_TRUE(log.Has("Registry: #04 No PWR QXT found in qx.mcf"));
}

TEST_F(RegistryTest, UnexpectedEventsAndOpcodesAreLogged) {
    Build();
    HdlcMessage m;
    m.bytes[4] = 6;
    m.bytes[5] = 0x55;
    registry->AutoAnswerRequest();
    scheduler.RunAll();
    // Each state logs unexpected input under its own code. The hex opcode 55 is logged under #13
    // in Reporting, #18 after three more ticks, #22 in Operating, and an unexpected event in
    // Operating under #32.
    EXPECT_TRUE(log.Has("Registry: #10 Unexpected event in state StartUp. Event = 22"));
    Tick(2);
    Deliver(m);
    EXPECT_TRUE(log.Has("Registry: #13 Unknown HDLC message OpCode = 55 in state Reporting. QXT index = 1402"));
    Tick(3);
    Deliver(m);
    EXPECT_TRUE(log.Has("Registry: #18 Unknown HDLC message OpCode = 55 in state Operating. QXT index = 1402"));
    while (registry->registry_state() != reg_state::Operating) Tick();
    Deliver(m);
    EXPECT_TRUE(log.Has("Registry: #22 Unknown HDLC message OpCode = 55 in state Operating. QXT index = 1402"));
    registry->AutoAnswerRequest();
    scheduler.RunAll();
    EXPECT_TRUE(log.Has("Registry: #32 Unexpected event"));
}

TEST_F(RegistryTest, SilentRackIsNoticedWhenAPowerControlExists) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 8), OpResult::Ok);  // has PWR
    Build();
    Tick(2);
    // No board answers through Reporting, and because the AEXT16 provides a PWR control, rack 0 is
    // reported silent once.
    Tick(3);
    EXPECT_EQ(silent_racks, (std::vector<int>{0}));
}

TEST_F(RegistryTest, VersionRequestsAndReports) {
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 0, 8), OpResult::Ok);
    ASSERT_EQ(CreateBoardAt(*config, board_type::FIO2, 1, 4, 0), OpResult::Ok);
    Build();
    registry->GetVersion();
    auto sent = link.Sent();
    // One request goes to each configured board: to address 0, and to rack 1 slot 4 at 32 + 4 =
    // 36.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes[0], 0);
    EXPECT_EQ(sent[1].bytes[0], 36);
    EXPECT_EQ(sent[1].bytes[1], 56);
    EXPECT_EQ(sent[1].bytes[4], 6);
    EXPECT_EQ(sent[1].bytes[5], 10);

    HdlcMessage v;
    v.bytes[2] = 36;
    v.bytes[3] = 56;
    v.bytes[4] = 17;
    v.bytes[5] = 10;
    uint8_t data[] = {5, 4, 3, 24, 12, 0x07, 0xE6, 2, 1, 'C', 1};
    std::memcpy(&v.bytes[6], data, sizeof data);
    registry->VersionReport(v);
    // Bytes 13, 14 and 15 hold 2, 1 and 'C', giving "Rev: 2.1C". The final byte of 1 gives the
    // trailing "R".
    EXPECT_EQ(registry->SlotStatus(1, 4), "Rev: 2.1C");
    EXPECT_TRUE(log.Has("Board 37 Software rev: 2.1C , Linked 3:04:05 , 24/12/2022 R"));
    v.bytes[2] = 50;  // no display line for slot 18
    // Address 50 is rack 1 slot 18, which has no display line. That report and the one with opcode
    // 11 below add no log line.
    registry->VersionReport(v);
    v.bytes[5] = 11;
    registry->VersionReport(v);
    EXPECT_EQ(log.Count("Software rev"), 1);
}

TEST_F(RegistryTest, DisplayWindowFlagIsKeptInTheConfiguration) {
    Build();
    registry->ShowDisplayWindow(true);
    // Each window flag is written straight into the configuration header when the window is shown
    // or hidden.
    EXPECT_EQ(config->header.registry_display_open, 1);
    EXPECT_TRUE(registry->display_visible());
    registry->ShowDisplayWindow(false);
    EXPECT_EQ(config->header.registry_display_open, 0);
    registry->ShowDebugWindow(true);
    EXPECT_EQ(config->header.registry_debug_open, 1);
}

}  // namespace
}  // namespace qx::supervision::test
