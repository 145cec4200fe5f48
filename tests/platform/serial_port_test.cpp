// The serial port on a pseudo-terminal: raw bytes both ways, deadlines,
// waking a blocked reader, refusing what is not a serial line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/serial_port.h"

namespace qx::platform {
namespace {

// The test process holds the pseudo-terminal's master and plays the far end of the line. port_
// opens the slave side at 115200 baud, as a real serial device would be opened.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        // grantpt and unlockpt must both succeed before the name returned by ptsname can be
        // opened.
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
        std::string error;
        ASSERT_TRUE(port_.Open(slave_, 115200, &error)) << error;
    }
    void TearDown() override {
        port_.Close();
        close(master_);
    }
    // This reads up to n bytes from the master and waits at most 2 s for each poll. It returns
    // early with what has arrived on a timeout, an error or end of file, so a missing byte shows
    // up as a short result instead of a hang.
    std::vector<uint8_t> ReadMaster(std::size_t n) {
        std::vector<uint8_t> out;
        while (out.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            uint8_t buf[256];
            // Each read is capped at the bytes still wanted, so anything beyond n stays in the
            // master for a later read.
            ssize_t got = read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    int master_ = -1;
    std::string slave_;
    SerialPort port_;
};

TEST_F(PtyTest, EveryByteValuePassesUnchangedBothWays) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
    ASSERT_EQ(write(master_, all.data(), all.size()), 256);
    std::vector<uint8_t> in(256);
    std::size_t done = 0;
    // The deadline is 2000 ms, and done reports how many bytes were stored.
    ASSERT_EQ(port_.Read(in.data(), in.size(), 2000, &done), SerialPort::Status::Ok);
    EXPECT_EQ(done, 256u);
    EXPECT_EQ(in, all);  // no CR/LF mapping, no XON/XOFF, no signals

    ASSERT_EQ(port_.Write(all.data(), all.size(), 1000), SerialPort::Status::Ok);
    EXPECT_EQ(ReadMaster(256), all);
}

// Only 3 of the 8 bytes asked for are sent, so the 100 ms deadline runs out. Read reports Timeout,
// but done and the buffer still hold the 3 bytes that arrived.
TEST_F(PtyTest, ShortBlockTimesOutWithWhatArrived) {
    uint8_t three[] = {1, 2, 3};
    ASSERT_EQ(write(master_, three, 3), 3);
    uint8_t in[8];
    std::size_t done = 0;
    EXPECT_EQ(port_.Read(in, sizeof in, 100, &done), SerialPort::Status::Timeout);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(in[2], 3);
}

TEST_F(PtyTest, InterruptWakesAReaderWaitingWithoutLimit) {
    SerialPort::Status status = SerialPort::Status::Ok;
    std::thread reader([&] {
        uint8_t b;
        status = port_.Read(&b, 1, SerialPort::kForever);
    });
    // The 20 ms pause lets the reader block inside Read before Interrupt is called. The unbounded
    // wait means only the interrupt can end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_.Interrupt();
    reader.join();
    EXPECT_EQ(status, SerialPort::Status::Interrupted);

    // Until cleared, the interrupt stays in force; afterwards reads work again.
    uint8_t b = 0;
    // Because the interrupt is still pending, this read returns Interrupted instead of running out
    // its 50 ms.
    EXPECT_EQ(port_.Read(&b, 1, 50), SerialPort::Status::Interrupted);
    port_.ClearInterrupt();
    uint8_t x = 0x7E;
    ASSERT_EQ(write(master_, &x, 1), 1);
    EXPECT_EQ(port_.Read(&b, 1, 1000), SerialPort::Status::Ok);
    EXPECT_EQ(b, 0x7E);
}

// A pseudo-terminal hands written bytes straight to its master, so its
// output queue reads empty at once; a real line empties as it sends.
TEST_F(PtyTest, DrainReturnsOnceNothingIsQueued) {
    std::vector<uint8_t> block(2000, 0x55);
    ASSERT_EQ(port_.Write(block.data(), block.size(), 1000), SerialPort::Status::Ok);
    // The master is read on another thread while Drain waits, so the 2000 bytes are taken off the
    // pseudo-terminal during the drain.
    std::thread reader([&] { EXPECT_EQ(ReadMaster(block.size()).size(), block.size()); });
    EXPECT_EQ(port_.Drain(2000), SerialPort::Status::Ok);
    reader.join();
    // With nothing left queued, even a 10 ms deadline is enough.
    EXPECT_EQ(port_.Drain(10), SerialPort::Status::Ok);  // nothing queued
}

TEST_F(PtyTest, PurgeDropsWaitingInput) {
    uint8_t junk[] = {9, 9, 9};
    ASSERT_EQ(write(master_, junk, 3), 3);
    // The 20 ms pause gives the three bytes time to reach the slave's input before the purge. If
    // they arrived after it, the read below would succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_.PurgeReceive();
    uint8_t b;
    // Timeout, rather than Ok, shows that the purge discarded all three bytes.
    EXPECT_EQ(port_.Read(&b, 1, 50), SerialPort::Status::Timeout);
}

// Three refusals are checked: a path that does not exist, whose error names the path; a regular
// file, whose error says it is not a serial device; and /dev/null with baud 12345, whose expected
// error mentions the baud rate.
TEST(SerialPortOpen, RefusesWhatIsNotASerialLine) {
    SerialPort port;
    std::string error;
    EXPECT_FALSE(port.Open("/nonexistent/ttyS9", 115200, &error));
    EXPECT_NE(error.find("/nonexistent/ttyS9"), std::string::npos);
    char path[] = "/tmp/qx-notatty-XXXXXX";
    // mkstemp replaces the XXXXXX with a unique suffix and creates the file, which is unlinked at
    // the end of the test.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(port.Open(path, 115200, &error));
    EXPECT_NE(error.find("not a serial device"), std::string::npos);
    close(fd);
    unlink(path);
    EXPECT_FALSE(port.Open("/dev/null", 12345, &error));
    EXPECT_NE(error.find("baud"), std::string::npos);
    // After every failed Open, the port still reports that it is not open.
    EXPECT_FALSE(port.is_open());
}

}  // namespace
}  // namespace qx::platform
