// A link that only holds the serial device open: it carries nothing. It
// stands in for the PCCP link until that plugs in behind SerialLink.
#pragma once

#include "processor/frame/interfaces.h"

namespace qx::frame {

class DeviceLink : public SerialLink {
public:
    ~DeviceLink() override { Close(); }
    bool Open(const std::string& device, bool use_v2, std::string* error) override;
    void Close() override;
    bool Receive(HdlcMessage&) override { return false; }
    bool Send(const HdlcMessage&) override { return false; }
    platform::AutoResetEvent& ReceivedEvent() override { return received_; }
    void QuietStart() override {}
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    platform::AutoResetEvent received_;
};

}  // namespace qx::frame
