// The link interface the rest of the processor uses for both protocol
// versions. The version is latched at PccpOpen: the editor may change the
// configured version while the processor runs, and calls must keep going to
// the link that is open.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "config/layout.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "processor/frame/interfaces.h"
#include "processor/link/pccp_v1.h"
#include "processor/link/pccp_v2.h"

namespace qx::link {

class PccpLink final : public frame::SerialLink {
public:
    // `config`: the mapped configuration (pccp_debug_open), may be null.
    // `restart`: posts RestartProcessor (lParam 0) to the main window.
    PccpLink(SYSTEM_CONFIG* config, std::function<void()> restart, platform::Clock& clock = platform::Clock::Real());
    ~PccpLink() override;

    bool PccpOpen(const std::string& device, bool use_v2, std::string* error);
    bool PccpSendMessage(const HdlcMessage& message);
    bool PccpReceiveMessage(HdlcMessage& out);
    void PccpClose();
    void PccpShowDebug();
    void PccpQuietStart();

    // 0 while closed, else the version opened.
    int version() const noexcept { return version_.load(std::memory_order_acquire); }
    PccpV1& v1() { return v1_; }
    PccpV2& v2() { return v2_; }
    LinkDebugModel& debug_model() { return version() == 1 ? v1_.debug() : v2_.debug(); }

    // The window side: shows (creating if needed) the debug window of the
    // given version. Set by the GUI before PccpOpen; none when headless.
    // `close` frees the window; the link calls it before it goes away.
    void SetDebugWindowHost(std::function<void(PccpLink&, int version)> show, std::function<void()> close = {}) {
        show_window_ = std::move(show);
        close_window_ = std::move(close);
    }
    // The window of `model` reports that it is shown or closed (pccp_debug_open).
    void DebugWindowShown(LinkDebugModel& model, bool shown);

    // frame::SerialLink
    bool Open(const std::string& device, bool use_v2, std::string* error) override {
        return PccpOpen(device, use_v2, error);
    }
    void Close() override { PccpClose(); }
    bool Receive(HdlcMessage& out) override { return PccpReceiveMessage(out); }
    bool Send(const HdlcMessage& message) override { return PccpSendMessage(message); }
    platform::AutoResetEvent& ReceivedEvent() override { return received_; }
    void QuietStart() override { PccpQuietStart(); }
    void SetDirectDelivery(frame::DirectDelivery* direct) override {
        v1_.SetDirectDelivery(direct);
        v2_.SetDirectDelivery(direct);
    }
    void BeginClose() override {
        if (version() == 1) v1_.BeginClose();
    }

private:
    SYSTEM_CONFIG* config_;
    platform::AutoResetEvent received_;
    PccpV1 v1_;
    PccpV2 v2_;
    std::atomic<int> version_{0};
    std::function<void(PccpLink&, int)> show_window_;
    std::function<void()> close_window_;
};

// The link QXproces uses. Without `restart`, a restart request is posted to
// the main window as ControlMessage 5 with no delay.
std::unique_ptr<frame::SerialLink> MakePccpLink(SYSTEM_CONFIG* config, std::function<void()> restart = {},
                                                 platform::Clock& clock = platform::Clock::Real());

}  // namespace qx::link
