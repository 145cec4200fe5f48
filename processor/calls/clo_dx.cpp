// The DX control as the CLOs' switch.
#include "processor/calls/clo.h"
#include "processor/calls/dx_control.h"

namespace qx::calls {

namespace {

// Adapts a TBASIC_DX_CONTROL_CLASS to the CloSwitch interface, through which calls reserve,
// connect and release PCM channels and run the conference. Each override passes its arguments to
// the DX method of the same name and returns that method's result unchanged, so channel and
// connection references are the DX's own.
class DxControlSwitch final : public CloSwitch {
public:
    explicit DxControlSwitch(TBASIC_DX_CONTROL_CLASS& dx) : dx_(dx) {}
    uint32_t ReserveChannel(uint8_t* timeslot) override { return dx_.ReserveChannel(timeslot); }
    void ReleaseChannel(uint32_t ref) override { dx_.ReleaseChannel(ref); }
    uint32_t ConnectChannels(uint32_t a, uint32_t b) override { return dx_.ConnectChannels(a, b); }
    void DisconnectChannels(uint32_t connection) override { dx_.DisconnectChannels(connection); }
    bool IsConferenceSeized() override { return dx_.IsConferenceSeized(); }
    bool SeizeConference(ports::CloRef owner, ports::CloRef* current_owner) override {
        return dx_.SeizeConference(owner, current_owner);
    }
    bool ReleaseConference() override { return dx_.ReleaseConference(); }
    void AddConferenceChannel(uint32_t ref) override { dx_.AddConferenceChannel(ref); }
    bool RemoveConferenceChannel(uint32_t ref) override { return dx_.RemoveConferenceChannel(ref); }
    bool StartConference(bool noise_gating) override { return dx_.StartConference(noise_gating); }
    bool StopConference() override { return dx_.StopConference(); }

private:
    // Held by reference, so the DX control must outlive every switch made from it.
    TBASIC_DX_CONTROL_CLASS& dx_;
};

}  // namespace

// The adapter lives in an unnamed namespace, so callers see only the CloSwitch interface and own
// the returned switch.
std::unique_ptr<CloSwitch> MakeDxSwitch(TBASIC_DX_CONTROL_CLASS& dx) { return std::make_unique<DxControlSwitch>(dx); }

}  // namespace qx::calls
