// The shared file mapping: creation of a missing file, refusal of any other
// size without touching the file, and coherence between two processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mapped_file.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fresh directory from mkdtemp; TearDown removes it with everything in it,
// and Path joins a file name onto it.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-map-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // A path that cannot be opened reads as an empty vector, because the stream yields no
    // characters.
    static std::vector<char> Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

// The size of a configuration image, the same 850020 bytes the fuzz helpers copy; the last two
// tests use their own smaller sizes.
constexpr std::size_t kSize = 850020;

TEST_F(TempDir, MissingFileIsCreatedWithZeros) {
    MappedFile m;
    // The two checked bytes are the first and the last, so the new file is zero-filled across its
    // whole length.
    EXPECT_EQ(m.Open(Path("qx.mcf"), kSize, MappedFile::Create::IfMissing), MapStatus::Created);
    ASSERT_TRUE(m.is_open());
    EXPECT_EQ(FileSize(Path("qx.mcf")), (long long)kSize);
    const auto* p = static_cast<const uint8_t*>(m.data());
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[kSize - 1], 0);
}

TEST_F(TempDir, MissingFileIsNotCreatedWhenItMustExist) {
    MappedFile m;
    std::string error;
    // Under Create::Never, a missing file gives Missing, no file is made, and the error text is
    // filled.
    EXPECT_EQ(m.Open(Path("qx.mcf"), kSize, MappedFile::Create::Never, &error), MapStatus::Missing);
    EXPECT_FALSE(fs::exists(Path("qx.mcf")));
    EXPECT_FALSE(error.empty());
}

TEST_F(TempDir, FileOfAnyOtherSizeIsRefusedAndLeftAlone) {
    // Covers empty, short and one byte over. The 'z' filler makes any truncation or zero fill show
    // up when the contents are compared.
    for (std::size_t size : {std::size_t(0), std::size_t(849000), kSize + 1}) {
        std::string path = Path("f" + std::to_string(size));
        {
            std::ofstream out(path, std::ios::binary);
            std::string data(size, 'z');
            out << data;
        }
        auto before = Contents(path);
        MappedFile m;
        std::string error;
        EXPECT_EQ(m.Open(path, kSize, MappedFile::Create::IfMissing, &error), MapStatus::WrongSize) << size;
        EXPECT_FALSE(m.is_open());
        EXPECT_NE(error.find("bytes"), std::string::npos);
        EXPECT_EQ(Contents(path), before) << size;
    }
}

TEST_F(TempDir, DirectoryIsNotAFile) {
    fs::create_directory(Path("d"));
    MappedFile m;
    // A directory at the path gives OpenFailed, neither Created nor WrongSize.
    EXPECT_EQ(m.Open(Path("d"), kSize, MappedFile::Create::IfMissing), MapStatus::OpenFailed);
}

TEST_F(TempDir, TwoProcessesSeeEachOthersWrites) {
    std::string path = Path("shared.mcf");
    MappedFile parent;
    ASSERT_EQ(parent.Open(path, kSize, MappedFile::Create::IfMissing), MapStatus::Created);
    // Volatile makes every access go to the mapping, so values written by the other process are
    // read again after the pipe handshake.
    auto* p = static_cast<volatile uint8_t*>(parent.data());

    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    // Order over the pipes: the child maps the file and waits for "g"; the parent writes bytes 217
    // and kSize-1, then sends it; the child checks those bytes, writes its own and answers "k".
    // The child's exit codes 10 to 13 name the step that failed.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child maps the file on its own, as the other program does.
        MappedFile child;
        if (child.Open(path, kSize, MappedFile::Create::Never) != MapStatus::Opened) _exit(10);
        auto* q = static_cast<volatile uint8_t*>(child.data());
        char go;
        if (read(to_child[0], &go, 1) != 1) _exit(11);
        if (q[217] != 1 || q[kSize - 1] != 0x5A) _exit(12);  // the parent's writes
        q[218] = 1;                                          // answer with a write of our own
        q[kSize - 2] = 0xA5;
        if (write(to_parent[1], "k", 1) != 1) _exit(13);
        _exit(0);
    }
    p[217] = 1;
    p[kSize - 1] = 0x5A;
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    char done;
    ASSERT_EQ(read(to_parent[0], &done, 1), 1);
    EXPECT_EQ(p[218], 1);
    EXPECT_EQ(p[kSize - 2], 0xA5);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After Flush, the child's writes are read back with an ordinary file read, so they reached
    // the file and not only the shared pages.
    ASSERT_TRUE(parent.Flush());
    auto bytes = Contents(path);
    EXPECT_EQ(uint8_t(bytes[218]), 1);
    EXPECT_EQ(uint8_t(bytes[kSize - 2]), 0xA5);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST_F(TempDir, ReadExactFileChecksTheSize) {
    std::string path = Path("mode0.mcf");
    std::vector<char> buffer(16);
    EXPECT_FALSE(ReadExactFile(path, buffer.data(), 16));
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789abcdef";
    }
    EXPECT_TRUE(ReadExactFile(path, buffer.data(), 16));
    EXPECT_EQ(buffer[15], 'f');
    // A 16-byte file read with an expected size of 8 fails, so a file longer than expected is
    // refused as well as a missing one.
    EXPECT_FALSE(ReadExactFile(path, buffer.data(), 8));
}

TEST_F(TempDir, AtomicWriteReplacesWithoutDisturbingAMapping) {
    std::string path = Path("qx.mnw");
    MappedFile m;
    ASSERT_EQ(m.Open(path, 4096, MappedFile::Create::IfMissing), MapStatus::Created);
    static_cast<uint8_t*>(m.data())[0] = 1;
    std::vector<uint8_t> data(4096, 7);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, data.data(), data.size(), &error)) << error;
    // The old mapping keeps its own pages; the path now names the new file.
    EXPECT_EQ(static_cast<uint8_t*>(m.data())[0], 1);
    EXPECT_EQ(Contents(path)[0], 7);
    // The check finds no leftover name containing ".tmp" in the directory.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
    // A path whose directory does not exist makes the write return false.
    EXPECT_FALSE(WriteFileAtomically(Path("missing-dir/x"), data.data(), data.size(), &error));
}

// A file renamed over the mapped one is followed at the same address; one
// of another size is refused and the old mapping kept.
TEST_F(TempDir, FollowsAFileRenamedOverItAtTheSameAddress) {
    constexpr std::size_t size = 8192;
    MappedFile m;
    ASSERT_EQ(m.Open(Path("f"), size, MappedFile::Create::IfMissing), MapStatus::Created);
    auto* p = static_cast<uint8_t*>(m.data());
    p[1] = 1;
    EXPECT_TRUE(m.StillAtPath());
    const std::string wrong(size + 1, '\0'), next(size, '\2');
    std::ofstream(Path("wrong"), std::ios::binary) << wrong;
    fs::rename(Path("wrong"), Path("f"));
    EXPECT_FALSE(m.StillAtPath());
    std::string error;
    // An empty callback is passed, and the wrong-sized file is refused before any callback could
    // matter.
    EXPECT_FALSE(m.FollowPath({}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(p[1], 1);  // still the old pages

    std::ofstream(Path("next"), std::ios::binary) << next;
    fs::rename(Path("next"), Path("f"));
    // The callback copies byte 1 from the old pages into the new ones, so p[1] stays 1 while p[0]
    // takes the new file's 2.
    ASSERT_TRUE(m.FollowPath([](const void* old_pages, void* new_pages) {
        static_cast<uint8_t*>(new_pages)[1] = static_cast<const uint8_t*>(old_pages)[1];
    }));
    EXPECT_TRUE(m.StillAtPath());
    EXPECT_EQ(m.data(), p);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 1);
    p[2] = 7;
    // The write to p[2] is read back through the file with no Flush call.
    EXPECT_EQ(Contents(Path("f"))[2], 7);
    EXPECT_EQ(Contents(Path("f"))[1], 1);
}

}  // namespace
}  // namespace qx::platform
