// The control socket: owner-only, one listener per directory, stale files replaced.
#include "processor/frame/control_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "test_util.h"

using namespace qx::frame;
using namespace qx::test;

namespace {

// Drains every datagram queued on the socket through ReadAll's callback, so each test compares the
// whole batch in order.
std::vector<std::string> Received(ControlSocket& s) {
    std::vector<std::string> out;
    s.ReadAll([&](std::string_view t) { out.emplace_back(t); });
    return out;
}

TEST(ControlSocket, CarriesDatagramsAndIsRemovedAtClose) {
    TempDir dir;
    ControlSocket s;
    ASSERT_TRUE(s.Open(dir.path()));
    EXPECT_TRUE(SendControlDatagram(dir.path(), "4 0"));
    // 300 characters: the expectation below shows it arrives as an empty string, not as a command.
    EXPECT_TRUE(SendControlDatagram(dir.path(), std::string(300, '9')));
    EXPECT_EQ(Received(s), (std::vector<std::string>{"4 0", ""})) << "an over-long datagram is no command";
    s.Close();
    // Close removes the socket file, so the send that follows finds no listener and reports why.
    EXPECT_FALSE(fs::exists(dir / kControlSocketName));
    std::string error;
    EXPECT_FALSE(SendControlDatagram(dir.path(), "4 0", &error));
    EXPECT_NE(error.find("no processor listens"), std::string::npos);
}

TEST(ControlSocket, AStaleFileIsReplacedButALiveListenerIsKept) {
    TempDir dir;
    {
        // A socket file whose owner died without removing it.
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        // Binding makes the socket file, and closing without unlinking leaves it behind with
        // nobody reading it.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = dir / kControlSocketName;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    // Open succeeds over the stale file.
    ControlSocket first;
    ASSERT_TRUE(first.Open(dir.path()));
    ControlSocket second;
    std::string error;
    // A live listener already holds the path, so this Open fails and the first keeps receiving.
    EXPECT_FALSE(second.Open(dir.path(), &error));
    EXPECT_TRUE(SendControlDatagram(dir.path(), "6 0"));
    EXPECT_EQ(Received(first), std::vector<std::string>{"6 0"}) << "the first one still listens";
}

}  // namespace
