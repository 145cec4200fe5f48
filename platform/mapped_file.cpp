/*
 * Maps whole files of a fixed size shared and writable, and adds helpers that read, atomically
 * replace, resize and measure files. MappedFile keeps the mapping address, its length, the open
 * descriptor and the path together. Open fills all four only when every step succeeds, and Close
 * resets all four, so is_open alone tells the state. FollowPath keeps the same address while
 * swapping in whichever file the path names now, which pairs with WriteFileAtomically renaming a
 * new file over the old one and with StillAtPath noticing that. Errors go into an optional string
 * that a null pointer skips.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qx::platform {

namespace {
// Lets every caller pass a null error pointer.
void SetError(std::string* error, const std::string& what) {
    if (error) *error = what;
}
// Reads errno when called, so it must run before any other system call can change it;
// Errno("cannot open", "/x") gives "cannot open /x: " followed by the system's message.
std::string Errno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}
}  // namespace

// The trailing return covers values outside the enum, which no case matches.
const char* MapStatusText(MapStatus s) noexcept {
    switch (s) {
        case MapStatus::Opened: return "opened";
        case MapStatus::Created: return "created";
        case MapStatus::Missing: return "file does not exist";
        case MapStatus::WrongSize: return "file has the wrong size";
        case MapStatus::OpenFailed: return "file cannot be opened";
        case MapStatus::MapFailed: return "file cannot be mapped";
    }
    return "unknown";
}

MappedFile::~MappedFile() { Close(); }

// Leaves the source closed (null data, fd -1), so its destructor's Close does nothing.
MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    if (this != &o) {
        // The self-check keeps a self-move from unmapping the very mapping it would then take
        // over.
        Close();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

MapStatus MappedFile::Open(const std::string& path, std::size_t size, Create create, std::string* error) {
    // Drops any earlier mapping first, so a failed Open leaves the object closed.
    Close();
    bool created = false;
    int fd = -1;
    // O_EXCL joins the existence check and the creation into one step: only the call that really
    // creates the file marks it created, so only such a file is unlinked on failure, and EEXIST
    // falls through to opening the existing file.
    if (create == Create::IfMissing) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            created = true;
        } else if (errno != EEXIST) {
            SetError(error, Errno("cannot create", path));
            return MapStatus::OpenFailed;
        }
    }
    // Reached for Create::Never, or when the file already existed.
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // ENOENT becomes Missing so a caller can tell an absent file from other open errors.
            if (errno == ENOENT) {
                SetError(error, Errno("cannot open", path));
                return MapStatus::Missing;
            }
            SetError(error, Errno("cannot open", path));
            return MapStatus::OpenFailed;
        }
    }
    // Common exit after a successful open: closes the descriptor and removes the file only when
    // this call created it.
    auto fail = [&](MapStatus status, const std::string& message) {
        ::close(fd);
        if (created) ::unlink(path.c_str());
        SetError(error, message);
        return status;
    };

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(MapStatus::OpenFailed, Errno("cannot stat", path));
    if (!S_ISREG(st.st_mode)) return fail(MapStatus::OpenFailed, path + " is not a regular file");
    // A new file is grown with ftruncate and reads as zeros; an existing one is only compared,
    // never resized. With size 4096, a 4000-byte file gives WrongSize.
    if (created) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            return fail(MapStatus::OpenFailed, Errno("cannot extend", path));
    } else if (static_cast<std::size_t>(st.st_size) != size) {
        return fail(MapStatus::WrongSize, path + " has " + std::to_string(st.st_size) + " bytes, expected " +
                                              std::to_string(size));
    }
    // MAP_SHARED makes writes visible to every process mapping the file and carries them to the
    // file itself.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail(MapStatus::MapFailed, Errno("cannot map", path));

    // State is committed only here, after all steps succeeded; the descriptor stays open for
    // FollowPath and Close.
    data_ = p;
    size_ = size;
    fd_ = fd;
    path_ = path;
    return created ? MapStatus::Created : MapStatus::Opened;
}

// Compares the device and inode behind the open descriptor with those the path names now; a rename
// over the path makes them differ, and removal makes stat fail.
bool MappedFile::StillAtPath() const noexcept {
    if (fd_ < 0) return false;
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool MappedFile::FollowPath(const std::function<void(const void*, void*)>& carry, std::string* error) {
    // Needs an existing mapping, whose address the new file takes over.
    if (!data_) return false;
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Errno("cannot open", path_));
        return false;
    }
    struct stat st {};
    // The new file must be a regular file of exactly the current size, since it goes to the same
    // address and length.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != size_) {
        ::close(fd);
        SetError(error, path_ + " is not a file of " + std::to_string(size_) + " bytes");
        return false;
    }
    void* fresh = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fresh == MAP_FAILED) {
        ::close(fd);
        SetError(error, Errno("cannot map", path_));
        return false;
    }
    // carry sees the old pages at data_ and the new ones at fresh; what it writes is synced to the
    // file before that temporary mapping is dropped and the address is reused.
    if (carry) carry(data_, fresh);
    ::msync(fresh, size_, MS_SYNC);
    ::munmap(fresh, size_);
    // MAP_FIXED swaps the pages under the same address in one step.
    void* p = ::mmap(data_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        SetError(error, Errno("cannot map", path_));
        return false;
    }
    ::close(fd_);
    // The old descriptor is closed only once the new mapping is in place; the failure returns
    // above leave fd_ unchanged.
    fd_ = fd;
    return true;
}

// MS_SYNC blocks until the pages are written; false when nothing is mapped or msync fails.
bool MappedFile::Flush() noexcept {
    if (!data_) return false;
    return ::msync(data_, size_, MS_SYNC) == 0;
}

// Resets every field, so a second call, such as the destructor's after an explicit Close, does
// nothing.
void MappedFile::Close() noexcept {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
    path_.clear();
}

// The fstat size check fails any other size before reading; the loop then handles short reads and
// retries EINTR.
bool ReadExactFile(const std::string& path, void* buffer, std::size_t size, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Errno("cannot open", path));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != size) {
        ::close(fd);
        SetError(error, path + " is not a file of " + std::to_string(size) + " bytes");
        return false;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero read before `size` bytes arrived means the file shrank after the size check.
        if (n <= 0) {
            ::close(fd);
            SetError(error, n < 0 ? Errno("cannot read", path) : path + " became shorter while it was read");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size, std::string* error) {
    // The directory is synced after the rename: "a/b" gives "a", "/b" gives "/", and a bare name
    // gives ".".
    std::string dir = ".";
    auto slash = path.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    // The temporary sits beside the target, so the rename stays within one file system; mkstemp
    // replaces the X's in place.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        SetError(error, Errno("cannot create a temporary file for", path));
        return false;
    }
    ::fchmod(fd, 0644);
    auto fail = [&](const std::string& message) {
        ::close(fd);
        ::unlink(tmp.c_str());
        SetError(error, message);
        return false;
    };
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, in + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Errno("cannot write", tmp));
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps the new name from pointing at content not yet on disk.
    if (::fsync(fd) != 0) return fail(Errno("cannot sync", tmp));
    // close can report delayed write errors, so its failure discards the temporary too.
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        SetError(error, Errno("cannot close", tmp));
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which could change errno.
        std::string message = Errno("cannot rename to", path);
        ::unlink(tmp.c_str());
        SetError(error, message);
        return false;
    }
    // Syncing the directory makes the rename itself durable; a failure here is ignored and the
    // call still returns true.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool ResizeFile(const std::string& path, std::size_t size, std::string* error) {
    // Works on the path rather than a descriptor and does not check the file type.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) == 0) return true;
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
}

long long FileSize(const std::string& path) noexcept {
    struct stat st {};
    // Anything other than a regular file counts as absent, matching the checks in Open and
    // ReadExactFile.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace qx::platform
