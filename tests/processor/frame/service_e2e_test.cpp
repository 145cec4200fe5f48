// QXproces under a service manager: a fake manager listens on the
// notification socket the way systemd does, and sees the processor become
// ready, feed the watchdog, and hand the service over to the booter on a
// restart, after which the restarted processor goes on feeding it. The
// cases share one processor when run together.
#include <sys/socket.h>
#include <sys/un.h>

#include <mutex>
#include <thread>

#include "platform/process.h"
#include "processor/frame/control_socket.h"
#include "processor/frame/platform_setting.h"
#include "test_util.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

const std::string kConfigName{frame::ConfigFileName(frame::kBuildPlatform)};
const std::string kLogName{frame::LogFileName(frame::kBuildPlatform)};

// The manager's end of NOTIFY_SOCKET: keeps every message with its sender's
// pid, and closes the descriptors that barriers pass (which releases them).
class FakeManager {
public:
    struct Message {
        pid_t pid;
        std::string text;
    };
    explicit FakeManager(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        reader_ = std::thread([this] { Read(); });
    }
    ~FakeManager() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Messages from `pid` that start with `prefix`.
    int Count(pid_t pid, const std::string& prefix) {
        int n = 0;
        for (auto& m : messages())
            if (m.pid == pid && m.text.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::string Dump() {
        std::string out;
        for (auto& m : messages()) out += std::to_string(m.pid) + ": " + m.text + "\n";
        return out;
    }

private:
    void Read() {
        while (!stop_) {
            char data[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
            iovec iov{data, sizeof data};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
            if (n < 0) continue;
            pid_t pid = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET) continue;
                if (c->cmsg_type == SCM_CREDENTIALS) {
                    ucred cred;
                    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                    pid = cred.pid;
                } else if (c->cmsg_type == SCM_RIGHTS) {
                    int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                    for (int i = 0; i < count; ++i) {
                        int passed;
                        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                        ::close(passed);
                    }
                }
            }
            std::string text(data, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            // One message may carry several lines.
            std::size_t start = 0;
            while (start < text.size()) {
                std::size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                if (end > start) messages_.push_back({pid, text.substr(start, end - start)});
                start = end + 1;
            }
        }
    }
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::thread reader_;
};

class Service : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        pty = new Pty;
        manager = new FakeManager(*dir / "notify");
        WriteConfig(*dir / kConfigName);
        std::string path = BinaryDir() + "/tools/booter:" + std::getenv("PATH");
        processor = new Child({ProcessorPath(), "--headless", "--serial", pty->slave()}, dir->path(),
                              {{"NOTIFY_SOCKET", *dir / "notify"}, {"WATCHDOG_USEC", "4000000"}, {"PATH", path}});
    }
    static void TearDownTestSuite() {
        SendControlStop();
        if (restarted > 0) {
            Eventually([] { return platform::ProcessEnded(restarted); }, 20s);
            ::kill(restarted, SIGKILL);
        }
        delete processor;
        delete manager;
        delete pty;
        delete dir;
    }
    static void SendControlStop() { frame::SendControlDatagram(dir->path(), "4 0"); }
    static std::string Log() { return ReadText(*dir / kLogName); }

    static TempDir* dir;
    static Pty* pty;
    static FakeManager* manager;
    static Child* processor;
    static pid_t restarted;
};
TempDir* Service::dir;
Pty* Service::pty;
FakeManager* Service::manager;
Child* Service::processor;
pid_t Service::restarted = 0;

TEST_F(Service, TellsTheManagerItIsReadyAndFeedsTheWatchdog) {
    ASSERT_TRUE(manager->bound());
    ASSERT_TRUE(processor->started());
    pid_t pid = processor->pid();
    ASSERT_TRUE(Eventually([&] { return manager->Count(pid, "READY=1") == 1; })) << manager->Dump() << Log();
    EXPECT_TRUE(Eventually([&] { return manager->Count(pid, "WATCHDOG=1") >= 3; })) << manager->Dump();
    EXPECT_TRUE(Eventually([&] { return manager->Count(pid, "STATUS=") >= 1; })) << manager->Dump();
    // Ready only once the exchange runs: its worker threads have started.
    EXPECT_NE(Log().find("CP for"), std::string::npos);
}

TEST_F(Service, ARestartHandsTheServiceToTheBooterWhichBecomesTheProcessorUntilStopped) {
    pid_t old_pid = processor->pid();
    ASSERT_TRUE(Eventually([&] { return manager->Count(old_pid, "READY=1") == 1; }));
    if (frame::kBuildPlatform == frame::PlatformSetting::Linux)
        WriteConfig(*dir / "configuration_file_new", [](SYSTEM_CONFIG& c) { c.header.installation_id = "new one"; });
    ASSERT_EQ(frame::SendControlDatagram(dir->path(), "5 0"), true);
    // The old processor names its successor before it ends, and waits until that was read.
    ASSERT_TRUE(Eventually([&] { return manager->Count(old_pid, "MAINPID=") == 1; })) << manager->Dump();
    for (auto& m : manager->messages())
        if (m.pid == old_pid && m.text.rfind("MAINPID=", 0) == 0) restarted = std::stoi(m.text.substr(8));
    ASSERT_GT(restarted, 0);
    EXPECT_NE(restarted, old_pid);
    // The barrier comes in its own datagram, after the successor's name.
    EXPECT_TRUE(Eventually([&] { return manager->Count(old_pid, "BARRIER=1") == 1; })) << manager->Dump();
    EXPECT_EQ(processor->Wait(), 0) << processor->Stderr();

    // The booter became the processor: the same pid is ready again and feeds the watchdog,
    // though it inherited the old processor's environment.
    ASSERT_TRUE(Eventually([&] { return manager->Count(restarted, "READY=1") == 1; })) << manager->Dump() << Log();
    EXPECT_TRUE(Eventually([&] { return manager->Count(restarted, "WATCHDOG=1") >= 2; })) << manager->Dump();
    if (frame::kBuildPlatform == frame::PlatformSetting::Linux) {
        EXPECT_NE(Log().find("Booter: #01 configuration_file_new taken over as configuration_file"), std::string::npos);
        auto image = LoadImage(*dir / kConfigName);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->header.installation_id.view(), "new one");
    }

    SendControlStop();
    EXPECT_TRUE(Eventually([] { return platform::ProcessEnded(restarted); }, 20s)) << Log();
    std::string log = Log();
    EXPECT_EQ(log.substr(log.size() - std::string("CP closing\n").size()), "CP closing\n") << log;
}

}  // namespace
