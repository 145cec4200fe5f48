// Starting programs through PATH.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"

using namespace qx::platform;

TEST(SpawnProcess, RunsAProgramFoundOnThePathAndReportsItsExitStatus) {
    pid_t ok = SpawnProcess({"true"});
    ASSERT_GT(ok, 0);
    EXPECT_EQ(WaitProcess(ok), 0);
    pid_t fails = SpawnProcess({"sh", "-c", "exit 7"});
    ASSERT_GT(fails, 0);
    EXPECT_EQ(WaitProcess(fails), 7);
}

// For a name that PATH does not resolve, SpawnProcess returns -1 and fills the error string with
// the system's reason. An empty argument list also returns -1.
TEST(SpawnProcess, AMissingProgramIsAnErrorWithItsReason) {
    std::string error;
    EXPECT_EQ(SpawnProcess({"qx-no-such-program-here"}, &error), -1);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(SpawnProcess({}, &error), -1);
}

TEST(ProcessEnded, AZombieCountsAsEnded) {
    pid_t pid = SpawnProcess({"sleep", "5"});
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ProcessEnded(pid));
    pid_t quick = SpawnProcess({"true"});
    ASSERT_GT(quick, 0);
    bool ended = false;
    // This polls up to 500 times with 2 ms pauses, about one second of real time, because the
    // quick child may not have exited yet when polling starts.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = ProcessEnded(quick);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(ended) << "an exited child that is not reaped yet";
    WaitProcess(quick);
    // Once reaped, the pid no longer names a child of this process, and ProcessEnded still reports
    // it as ended.
    EXPECT_TRUE(ProcessEnded(quick));
    ::kill(pid, SIGKILL);
    // The sleeping child was killed just above. Waiting on it reaps it so that no zombie outlives
    // the test.
    WaitProcess(pid);
}

TEST(OwnExecutable, IsAnAbsolutePath) {
    EXPECT_EQ(OwnExecutable().front(), '/');
}
