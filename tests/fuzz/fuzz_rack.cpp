// The registry and the port objects behind it, fed arbitrary board messages:
// card reports and other task-0 messages in every registry state, and
// messages to each port object, handled by its class's ProcessInput. Ports
// of every type the boards carry: extensions, talk-back and intercom
// stations, digital telephones, trunks, audio in/out, relays, DX, power and
// clock. The objects live across inputs, as in a running exchange.
#include <cstdlib>
#include <memory>

#include "config/operations.h"
#include "processor/supervision/registry.h"
#include "tests/processor/ports/port_fakes.h"

namespace {

using namespace qx;
using namespace qx::ports::test;

struct Rig {
    Rig() {
        InitialiseFile(*config);
        CreateBoardAt(*config, board_type::AEXT16, 0, 0, 16);
        CreateBoardAt(*config, board_type::FIO4, 0, 1, 4);
        CreateBoardAt(*config, board_type::AEXT8, 0, 2, 8);
        CreateBoardAt(*config, board_type::FIO2, 0, 3, 2);
        // One port of each type on the extension boards.
        CreateTalkBack(*config, 0, 2, 1);
        CreateIntercomStation(*config, 0, 2, 2);
        CreateDigitalTelephone(*config, 0, 2, 3);
        CreateAudioInOut(*config, 0, 2, 4);
        CreateRelay(*config, 0, 2, 5);
        CreateService(*config, 0, qxt_type::RingingGroup);
        env.config = config.get();
        env.link = &link;
        env.clo_pool = &pool;
        env.scheduler = &scheduler;
        env.clock = &clock;
        registry = std::make_unique<supervision::TREGISTRY_CLASS>(env, supervision::RegistryHooks{}, nullptr,
                                                                  frame::PlatformSetting::Linux);
        registry->BuildPortObjects(supervision::TREGISTRY_CLASS::BuildMode::First);
        for (int n = 0; n < kAllRecords; ++n)
            if (registry->PortAt(n)) ports.push_back(n);
    }
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    FakePool pool;
    ManualScheduler scheduler;
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'000'000'000)), true};
    ports::PortEnv env;
    std::unique_ptr<supervision::TREGISTRY_CLASS> registry;
    std::vector<int> ports;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    std::size_t pos = 0;
    for (int op = 0; op < 64 && pos < size; ++op) {
        const uint8_t kind = data[pos++];
        if (kind % 4 == 0) {
            rig.registry->TimerExpired();
        } else {
            // A message: its length, then its bytes from byte 4 on (length, opcode, data).
            frame::HdlcMessage m;
            std::size_t want = pos < size ? data[pos++] % 40 : 0;
            std::size_t len = std::min(want, size - pos);
            std::memcpy(m.bytes.data() + 4, data + pos, std::min<std::size_t>(len, m.bytes.size() - 4));
            pos += len;
            if (kind % 4 == 1) {
                // To the registry (task 0) from any board.
                m.bytes[2] = uint8_t(kind >> 2);
                m.bytes[3] = 0;
                rig.registry->ReceiveHDLC(m);
            } else {
                ports::TBASIC_QXT_CLASS* port = rig.registry->PortAt(rig.ports[(kind >> 2) % rig.ports.size()]);
                m.bytes[2] = uint8_t(port->record_ref() ? port->record_ref()->port().board_address : 0);
                port->ReceiveHDLC(m);
            }
        }
        rig.scheduler.RunAll();
    }
    rig.link.Clear();
    rig.pool.clo.ClearCalls();
    return 0;
}
