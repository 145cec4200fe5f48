/*
 * Opens a pseudo-terminal pair in raw mode and can publish its slave path through a symlink. The
 * object keeps its own descriptor on the slave side next to the master. Open always begins with
 * Close, and every failure path also goes through Close, so a failed Open leaves both descriptors
 * at -1 and the link removed.
 */
#include "tools/racksim/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::racksim {

Pty::~Pty() { Close(); }

bool Pty::Open(const std::string& link_path, std::string* error) {
    Close();
    // The message text is built from errno before Close runs, so the close and unlink calls inside
    // Close cannot change the reported error.
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        Close();
        return false;
    };
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return fail("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("grantpt/unlockpt");
    const char* name = ::ptsname(master_);
    if (!name) return fail("ptsname");
    slave_ = name;
    keep_slave_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keep_slave_ < 0) return fail("open " + slave_);
    termios tio{};
    // A failure to read or set the terminal attributes does not fail Open; the line simply keeps
    // its default mode.
    if (::tcgetattr(keep_slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(keep_slave_, TCSANOW, &tio);
    }
    if (!link_path.empty()) {
        struct stat st {};
        // A symlink already at the path is replaced whatever it points to, while a regular file or
        // directory there makes Open fail with EEXIST.
        if (::lstat(link_path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                errno = EEXIST;
                return fail(link_path + " exists and is not a symlink");
            }
            ::unlink(link_path.c_str());
        }
        if (::symlink(slave_.c_str(), link_path.c_str()) != 0) return fail("symlink " + link_path);
        link_ = link_path;
    }
    return true;
}

void Pty::Close() {
    if (!link_.empty()) ::unlink(link_.c_str());
    link_.clear();
    if (keep_slave_ >= 0) ::close(keep_slave_);
    if (master_ >= 0) ::close(master_);
    keep_slave_ = master_ = -1;
    slave_.clear();
}

}  // namespace qx::racksim
