// The rack's end of a pseudo-terminal: the processor opens the slave path as
// its serial device, the simulated rack reads and writes the master.
#pragma once

#include <string>

namespace qx::racksim {

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens a new pseudo-terminal in raw mode; with `link_path`, also makes a
    // symlink there to the slave device (replacing an old symlink).
    bool Open(const std::string& link_path = {}, std::string* error = nullptr);
    void Close();

    int master() const noexcept { return master_; }
    const std::string& slave_path() const noexcept { return slave_; }

private:
    int master_ = -1;
    int keep_slave_ = -1;  // held open so the master never sees a hang-up between processor runs
    std::string slave_;
    std::string link_;
};

}  // namespace qx::racksim
