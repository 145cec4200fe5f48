/*
 * Holds a serial device open without moving any data. Open ignores the link version and opens the
 * device nonblocking, without making it the controlling terminal.
 */
#include "processor/frame/device_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::frame {

bool DeviceLink::Open(const std::string& device, bool, std::string* error) {
    Close();
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    return true;
}

void DeviceLink::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace qx::frame
