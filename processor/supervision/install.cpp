#include "processor/supervision/install.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>

#include "processor/calls/clo.h"
#include "processor/calls/dx_control.h"
#include "processor/calls/number_table.h"
#include "processor/frame/main_form.h"
#include "processor/link/hdlc_routing.h"
#include "processor/ports/paced_sender.h"
#include "processor/supervision/hand_over.h"
#include "processor/supervision/port_types.h"
#include "processor/supervision/power_control.h"
#include "processor/supervision/rtc_control.h"
#include "processor/supervision/registry.h"
#include "processor/supervision/status_sources.h"

namespace qx::supervision {

namespace {

// The link is opened after the objects are built: sends go to the link the
// plant holds at the time of sending.
class PlantLink final : public frame::SerialLink {
public:
    explicit PlantLink(frame::Plant& plant) : plant_(plant) {}
    bool Open(const std::string&, bool, std::string*) override { return false; }
    void Close() override {}
    bool Receive(frame::HdlcMessage&) override { return false; }
    bool Send(const frame::HdlcMessage& message) override {
        frame::SerialLink* link = plant_.link;
        return link && link->Send(message);
    }
    platform::AutoResetEvent& ReceivedEvent() override { return unused_; }
    void QuietStart() override {}

private:
    frame::Plant& plant_;
    platform::AutoResetEvent unused_;
};

// At shutdown, after the worker threads: the calls end, then the ports'
// held-back messages go out, before the frame closes the link.
class StopCallsAndPacer final : public frame::CallControl {
public:
    StopCallsAndPacer(frame::CallControl& calls, ports::PacedSender& pacer) : calls_(calls), pacer_(pacer) {}
    void StopCalls() override {
        calls_.StopCalls();
        pacer_.Stop();
    }

private:
    frame::CallControl& calls_;
    ports::PacedSender& pacer_;
};

struct Installed {
    std::unique_ptr<PlantLink> link;
    std::unique_ptr<ports::PacedSender> pacer;
    ports::PortEnv env;
    PortTypes types;
    std::unique_ptr<ConfigHandOver> hand_over;
    std::unique_ptr<TREGISTRY_CLASS> registry;
    std::unique_ptr<link::HdlcDistributor> distributor;
    calls::TNUMBER_TABLE_CLASS numbers;
    std::array<calls::NumberedQxt*, calls::TNUMBER_TABLE_CLASS::kEntries> slots{};
    calls::CallEnv call_env;
    std::unique_ptr<calls::CloSwitch> dx_switch;
    std::unique_ptr<calls::CloPoolImpl> clo_pool;
    std::unique_ptr<StopCallsAndPacer> stop_calls;
};

// Never destroyed: worker threads may still reach the objects while the
// process exits.
Installed* installed = nullptr;
std::atomic<TREGISTRY_CLASS*> installed_registry{nullptr};

}  // namespace

void InstallRegistry(SYSTEM_CONFIG& config, frame::Plant& plant, frame::PlatformSetting setting, int tick_ms) {
    if (!installed) installed = new Installed;
    Installed& s = *installed;
    s.env.config = &config;
    s.link = std::make_unique<PlantLink>(plant);
    s.env.link = s.link.get();
    // Spaced port messages go from the pacer's thread; without it (no
    // thread to be had) the ports sleep for the spacing.
    if (!s.pacer) s.pacer = std::make_unique<ports::PacedSender>(*s.env.clock);
    s.env.pacer = s.pacer->Start() ? s.pacer.get() : nullptr;
    // Live record writes of the ports (wake-up, DND) reach the file for the editor.
    s.env.flush = [&config] { ::msync(&config, sizeof config, MS_ASYNC); };
    RegistryHooks hooks;
    hooks.flush = [&config] { ::msync(&config, sizeof config, MS_SYNC); };
    hooks.tick_ms = tick_ms;
    hooks.set_label = [](std::string_view text) { frame::SetStatusLabel(frame::Label::Registry, text); };
    hooks.control_message = [](int command, int delay) { frame::PostControlMessage(command, delay); };
    hooks.request_restart = [] { frame::RequestRestart(); };
    // Rebuilt from the port objects at every build and on numbers_changed.
    hooks.rack_silent_notice = [&s](int) {
        if (auto* power = dynamic_cast<TPOWER_CONTROL_CLASS*>(s.registry->power())) power->RackSilentNotice();
    };
    hooks.install_numbers = [&s] {
        for (std::size_t n = 0; n < s.slots.size(); ++n) s.slots[n] = s.registry->PortAt(int(n));
        s.numbers.InstallNumbers(s.slots.data());
    };
    // Hand-over and mode files, in the exchange's working directory.
    if (!s.hand_over) {
        frame::TQXCPmainForm* form = frame::InstalledMainForm();
        HandOverHooks h;
        h.registry_label = [](std::string_view text) { frame::SetStatusLabel(frame::Label::Registry, text); };
        h.mode_label = [](std::string_view text) { frame::SetStatusLabel(frame::Label::ModeFile, text); };
        h.flush = [&config] { ::msync(&config, sizeof config, MS_SYNC); };
        h.request_restart = [] { frame::RequestRestart(); };
        h.locked = [&s](const std::function<void()>& f) { s.registry->WithConfigLock(f); };
        h.tick_ms = tick_ms;
        s.hand_over = std::make_unique<ConfigHandOver>(config, form ? form->options().dir : std::string("."),
                                                       setting, std::move(h), *s.env.clock);
        s.hand_over->StartWatch();
    }
    hooks.hand_over_tick = [&s] { s.hand_over->Tick(); };
    hooks.forget_mode_request = [&s] { s.hand_over->ForgetModeRequest(); };
    AddClassHooks(hooks);
    s.call_env.load_mode_file = [&s](int mode) { return s.hand_over->RequestModeFile(mode); };
    // The call logic objects: the pool the ports take CLOs from.
    s.call_env.config = &config;
    s.call_env.numbers = &s.numbers;
    s.call_env.dx = [&s]() -> calls::CloSwitch* { return s.dx_switch.get(); };
    s.call_env.port_at = [&s](int n) { return s.registry->PortAt(n); };
    s.call_env.link = s.env.link;  // paging broadcasts
    s.call_env.power = [&plant] { return plant.power; };
    s.call_env.show_counters = [](int32_t now, int32_t total) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(now));
        frame::SetStatusLabel(frame::Label::Conversations, text);
        std::snprintf(text, sizeof text, "%d", static_cast<int>(total));
        frame::SetStatusLabel(frame::Label::Total, text);
    };
    s.call_env.show_last_active = [](std::string_view number) {
        frame::SetStatusLabel(frame::Label::LastActive, number);
    };
    s.call_env.show_trunk_mode = [](std::string_view text) { frame::SetStatusLabel(frame::Label::TrunkMode, text); };
    // A date and time keyed in at a telephone: the PC clock or the clock board.
    s.call_env.set_time = [](double date_time) { frame::PostSystemTime(date_time); };
    s.call_env.flush = [&config] { ::msync(&config, sizeof config, MS_SYNC); };
    if (!s.clo_pool) s.clo_pool = std::make_unique<calls::CloPoolImpl>(s.call_env);
    s.env.clo_pool = s.clo_pool.get();
    s.registry = std::make_unique<TREGISTRY_CLASS>(s.env, std::move(hooks), &s.types, setting);
    s.registry->BuildPortObjects(TREGISTRY_CLASS::BuildMode::First);
    plant.power = dynamic_cast<TPOWER_CONTROL_CLASS*>(s.registry->power());
    plant.rtc = dynamic_cast<TRTC_CONTROL_CLASS*>(s.registry->rtc());
    if (auto* dx = dynamic_cast<calls::TBASIC_DX_CONTROL_CLASS*>(s.registry->dx()))
        s.dx_switch = calls::MakeDxSwitch(*dx);
    if (!s.stop_calls) s.stop_calls = std::make_unique<StopCallsAndPacer>(*s.clo_pool, *s.pacer);
    plant.calls = s.stop_calls.get();
    s.distributor = std::make_unique<link::HdlcDistributor>(s.registry->address_table(), s.registry.get());
    plant.registry = s.registry.get();
    plant.router = s.distributor.get();
    installed_registry.store(s.registry.get());
    frame::SetStatusSource([&s](frame::StatusReport& report) {
        ReportRack(*s.registry, s.env.config, report);
        ReportCalls(*s.clo_pool, report);
        ReportSwitching(*s.registry, report);
    });
}

TREGISTRY_CLASS* InstalledRegistry() { return installed_registry.load(); }

calls::TNUMBER_TABLE_CLASS* InstalledNumberTable() { return installed_registry.load() ? &installed->numbers : nullptr; }

}  // namespace qx::supervision
