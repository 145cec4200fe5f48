// qxctl status against a running exchange: QXproces headless on the simulated
// rack, a call in progress between two extensions, and the answer as text
// and as JSON. One exchange for the program.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

struct Output {
    int code;
    std::string out, err;
};

class Status : public ::testing::Test {
protected:
    // One exchange serves every test. It gets a fresh file with a 16-line AEXT16 in rack 1 slot 1,
    // then the boards are loaded, the rack is started, and the processor is started with a 40 s
    // limit. a and b are the simulated phones on the first two lines, which the call below reaches
    // as numbers 10 and 11.
    static void SetUpTestSuite() {
        ex = new RackExchange;
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"set-header", "clo_close_timeout=1"});
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        a = sim::PhoneAt(ex->boards, 0, 0);
        b = sim::PhoneAt(ex->boards, 0, 1);
        ASSERT_TRUE(a && b);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({}, 40s));
    }
    static void TearDownTestSuite() {
        // The phones are released before the exchange whose boards they were taken from is
        // deleted.
        a.reset();
        b.reset();
        delete ex;
    }
    // Runs qxctl with its standard output in a file of the exchange directory.
    static Output Run(std::vector<std::string> args) {
        // The shell execs qxctl with its stdout redirected to the file named in QXCTL_OUT, while
        // Child keeps stderr. "sh" fills $0, so "$@" holds exactly the qxctl path and its
        // arguments.
        std::string out = ex->dir / ".qxctl-out";
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" > \"$QXCTL_OUT\"", "sh", QxctlPath(), "-C",
                                      ex->dir.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        Child c(argv, ex->dir.path(), {{"QXCTL_OUT", out}});
        int code = c.Wait();
        // The output file is read only after Wait, once qxctl has ended.
        return {code, ReadText(out), c.Stderr()};
    }
    // Static, so SetUpTestSuite builds them once for every test in the suite.
    static RackExchange* ex;
    static std::shared_ptr<sim::ExtensionSim> a, b;
};
RackExchange* Status::ex;
std::shared_ptr<sim::ExtensionSim> Status::a, Status::b;

TEST_F(Status, ShowsLabelsRackAndTheCallInProgressAsTextAndJson) {
    // The call: a goes off hook, dials 11 after dial tone, and b rings and answers. Both phones
    // must receive PCM before status is asked.
    ASSERT_TRUE(a->OffHook());
    ASSERT_TRUE(a->WaitTone(sim::tone::Dial, 10s)) << ex->Log();
    ASSERT_TRUE(a->DialDtmf("11"));
    ASSERT_TRUE(b->WaitRinging(10s)) << ex->Log();
    ASSERT_TRUE(b->Answer());
    ASSERT_TRUE(a->WaitPcm(10s)) << ex->Log();
    ASSERT_TRUE(b->WaitPcm(10s)) << ex->Log();

    Output text = Run({"status"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("QXproces 09.14  Processor for Linux   Rev 09.14"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("RegistryLabel       Operating"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Registry: Operating (operating)"), std::string::npos) << text.out;
    EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(rack 1 slot  1  AEXT16-16 )"))) << text.out;
    // The connected call: its CLO, both numbers and both timeslots.
    EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(Calls: 1 in progress)"))) << text.out;
    EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(CLO +\d+  \S.*A 10 +ts +\d+  B 11 +ts +\d+)")))
        << text.out;
    // Connected on the DX once both ports have acknowledged their channels.
    EXPECT_TRUE(Eventually([&] {
        return Run({"status"}).out.find("Switching: 2 timeslots reserved, 2 connected, 2 ports hold a timeslot") !=
               std::string::npos;
    }, 10s)) << Run({"status"}).out;

    Output json = Run({"status", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_NE(json.out.find("\"RegistryLabel\":\"Operating\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"registry\":{\"state\":\"Operating\",\"operating\":true}"), std::string::npos);
    EXPECT_NE(json.out.find("{\"rack\":1,\"slot\":1,\"board\":\"AEXT16-16\""), std::string::npos) << json.out;
    EXPECT_TRUE(std::regex_search(json.out, std::regex(
        R"("a":\{"present":true,"number":"10","timeslot":\d+\},"b":\{"present":true,"number":"11","timeslot":\d+\})")))
        << json.out;

    // After both hang up, the call and its timeslots are polled for up to 20 s, because clearing
    // them takes a while.
    ASSERT_TRUE(a->OnHook());
    ASSERT_TRUE(b->OnHook());
    EXPECT_TRUE(Eventually([&] { return Run({"status"}).out.find("Calls: 0 in progress") != std::string::npos; }, 20s))
        << Run({"status"}).out;
    EXPECT_TRUE(Eventually([&] {
        return Run({"status", "--json"}).out.find(
                   "\"switching\":{\"timeslots_reserved\":0,\"timeslots_connected\":0,\"ports_with_timeslot\":0}") !=
               std::string::npos;
    }, 20s)) << Run({"status", "--json"}).out;
    // Asking does not disturb the exchange.
    ex->ExpectCleanLog({"#10"});
}

TEST_F(Status, SaysSoWhenNoProcessorAnswersAndRefusesBadArguments) {
    // An empty directory has no processor to ask, so status fails with exit 1. An unknown option
    // such as --yaml exits with 64 instead.
    TempDir empty;
    std::vector<std::string> argv{QxctlPath(), "-C", empty.path(), "status"};
    Child none(argv, empty.path());
    EXPECT_EQ(none.Wait(), 1);
    EXPECT_NE(none.Stderr().find("no processor listens"), std::string::npos) << none.Stderr();
    Child bad({QxctlPath(), "-C", empty.path(), "status", "--yaml"}, empty.path());
    EXPECT_EQ(bad.Wait(), 64);
}

}  // namespace
