/*
 * Fronts two link versions behind one SerialLink, choosing V1 or V2 at open time and storing the
 * choice in version_, where 0 means closed. Send and Receive dispatch on that value, so both
 * refuse while no version is open. The debug window is shown through the show_window_ callback,
 * and its open state is saved in the configuration header so the next open reopens it.
 */
#include "processor/link/pccp_link.h"

#include "processor/frame/main_form.h"

namespace qx::link {

PccpLink::PccpLink(SYSTEM_CONFIG* config, std::function<void()> restart, platform::Clock& clock)
    : config_(config), v1_(clock, received_, std::move(restart)), v2_(clock, &received_) {}

PccpLink::~PccpLink() {
    if (close_window_) close_window_();
    PccpClose();
}

bool PccpLink::PccpOpen(const std::string& device, bool use_v2, std::string* error) {
    // Closing first lets a reopen switch versions. version_ is set only after Open succeeds, so
    // Send and Receive return false until then.
    PccpClose();
    bool ok = use_v2 ? v2_.Open(device, error) : v1_.Open(device, error);
    if (!ok) return false;
    version_.store(use_v2 ? 2 : 1, std::memory_order_release);
    if (show_window_) {
        // Menu Debug > PCCP of the running main window (open runs on its thread).
        if (frame::TQXCPmainForm* form = frame::InstalledMainForm())
            form->debug_windows().pccp_debug = [this] { PccpShowDebug(); };
    }
    if (config_ && config_->header.pccp_debug_open != 0) PccpShowDebug();
    return true;
}

bool PccpLink::PccpSendMessage(const HdlcMessage& message) {
    switch (version()) {
        case 1: return v1_.Send(message);
        case 2: return v2_.Send(message);
        default: return false;
    }
}

bool PccpLink::PccpReceiveMessage(HdlcMessage& out) {
    switch (version()) {
        case 1: return v1_.Receive(out);
        case 2: return v2_.Receive(out);
        default: return false;
    }
}

void PccpLink::PccpClose() {
    // exchange(0) makes a second close do nothing, and Send and Receive already see 0 before the
    // version's Close runs.
    const int v = version_.exchange(0);
    if (v == 1) v1_.Close();
    if (v == 2) v2_.Close();
}

void PccpLink::PccpShowDebug() {
    const int v = version();
    if (v != 0 && show_window_) show_window_(*this, v);
}

void PccpLink::PccpQuietStart() { v1_.QuietStart(); }

void PccpLink::DebugWindowShown(LinkDebugModel& model, bool shown) {
    model.SetOpen(shown);
    if (config_) config_->header.pccp_debug_open = shown ? 1 : 0;
}

std::unique_ptr<frame::SerialLink> MakePccpLink(SYSTEM_CONFIG* config, std::function<void()> restart,
                                                 platform::Clock& clock) {
    if (!restart) restart = [] { frame::PostControlMessage(5, 0); };
    return std::make_unique<PccpLink>(config, std::move(restart), clock);
}

}  // namespace qx::link
