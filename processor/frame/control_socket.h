// The processor's control socket: a Unix-domain datagram socket
// "TQXCPmainForm.ctl" in the working directory, mode 0600, removed at close.
// Each datagram is "<command> <delay-ms>".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qx::frame {

constexpr const char* kControlSocketName = "TQXCPmainForm.ctl";

class ControlSocket {
public:
    ControlSocket() = default;
    ~ControlSocket() { Close(); }
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Binds the socket in `dir`. A socket file left by a processor that no
    // longer runs is replaced; one that answers is left alone (false).
    bool Open(const std::string& dir, std::string* error = nullptr);
    int fd() const { return fd_; }
    // Reads every waiting datagram.
    void ReadAll(const std::function<void(std::string_view)>& on_datagram);
    // The same, with a way to answer the sender (when it has an address to
    // answer to). An answer never waits: one the sender cannot take at once is lost.
    using Reply = std::function<void(std::string_view)>;
    void ReadAll(const std::function<void(std::string_view, const Reply&)>& on_datagram);
    void Close();

private:
    int fd_ = -1;
    std::string path_;
};

// Sends one datagram to the processor in `dir`; false and `error` when no
// processor listens there.
bool SendControlDatagram(const std::string& dir, std::string_view text, std::string* error = nullptr);

// Sends `text` and waits at most `timeout_ms` for the processor's answer.
// False and `error` when no processor listens or none answered in time.
bool AskProcessor(const std::string& dir, std::string_view text, std::string* answer, std::string* error = nullptr,
                  int timeout_ms = 5000);

}  // namespace qx::frame
