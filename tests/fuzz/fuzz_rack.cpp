// The registry and the port objects behind it, fed arbitrary board messages:
// card reports and other task-0 messages in every registry state, and
// messages to each port object, handled by its class's ProcessInput, mixed
// with the inputs call logic objects give (so that a port gets past its idle
// state and meets board messages in a call's states too). Ports
// of every type the boards carry, each made as the processor makes it:
// extensions, talk-back and intercom stations, digital telephones, trunks,
// audio in/out, relays, DX, power and clock. The exchange lives across
// inputs, as a running one does; it starts in operation with every board
// reported; an input may start with a restart (then the registry goes
// through its start-up states again, one tick at a time) and may have the
// rack report.
#include <cstdlib>
#include <memory>

#include "config/operations.h"
#include "processor/supervision/port_types.h"
#include "processor/supervision/registry.h"
#include "tests/processor/ports/port_fakes.h"

namespace {

using namespace qx;
using namespace qx::ports::test;

constexpr uint8_t kOpReport = 0x21;

// The configuration the rack holds: the master FIO4 in slot 0 carries the
// clock, DX and power beside its trunks, audio ports and relays; the
// extension boards carry one terminal of each kind.
std::unique_ptr<SYSTEM_CONFIG> RackImage() {
    auto c = NewConfig();
    InitialiseFile(*c);
    CreateBoardAt(*c, board_type::FIO4, 0, 0, 4);
    CreateBoardAt(*c, board_type::AEXT16, 0, 1, 16);
    CreateBoardAt(*c, board_type::AEXT8, 0, 2, 8);
    CreateBoardAt(*c, board_type::FIO2, 0, 3, 2);
    CreateTalkBack(*c, 0, 2, 1);
    CreateIntercomStation(*c, 0, 2, 2);
    CreateDigitalTelephone(*c, 0, 2, 3);
    CreateAudioInOut(*c, 0, 2, 4);
    CreateRelay(*c, 0, 2, 5);
    CreateService(*c, 0, qxt_type::RingingGroup);
    return c;
}

// The exchange; a restart makes new objects over the configuration as the
// rack holds it, as a new process would (the image's memory is kept: making
// 850020 fresh bytes per restart would cost more than the rest).
struct Exchange {
    explicit Exchange(const SYSTEM_CONFIG& image) : image(image) {
        env.config = config.get();
        env.link = &link;
        env.clo_pool = &pool;
        env.scheduler = &scheduler;
        env.clock = &clock;
        Restart();
    }
    ~Exchange() { scheduler.queue.clear(); }

    void Restart() {
        scheduler.queue.clear();
        registry.reset();
        ports.clear();
        std::memcpy(config.get(), &image, sizeof(SYSTEM_CONFIG));
        supervision::RegistryHooks hooks;
        supervision::AddClassHooks(hooks);
        registry = std::make_unique<supervision::TREGISTRY_CLASS>(env, std::move(hooks), &types,
                                                                  frame::PlatformSetting::Linux);
        registry->BuildPortObjects(supervision::TREGISTRY_CLASS::BuildMode::First);
        for (int n = 0; n < kAllRecords; ++n)
            if (registry->PortAt(n)) ports.push_back(n);
    }

    void Tick() {
        registry->TimerExpired();
        scheduler.RunAll();
    }
    // Every board of the configuration answers with its card report.
    void RackReports() {
        for (int b = 0; b < kBoards; ++b) {
            const BOARD_RECORD& board = config->boards[b];
            if (board.board_type == board_type::NoBoard) continue;
            const bool aext16 = board.board_type == board_type::AEXT16, fio4 = board.board_type == board_type::FIO4;
            const int lines = aext16 || fio4 ? board.line_count : 8;
            frame::HdlcMessage m;
            m.bytes[2] = uint8_t(BoardAddress(b / kSlotsPerRack, b % kSlotsPerRack));
            m.bytes[4] = uint8_t(8 + 2 * lines);
            m.bytes[5] = kOpReport;
            m.bytes[6] = board.board_type;
            m.bytes[7] = uint8_t(lines);
            for (int i = 0; i < lines; ++i) {
                m.bytes[8 + 2 * i] = fio4 ? 13 : 10;
                m.bytes[9 + 2 * i] = uint8_t(i + 1);
            }
            registry->ReceiveHDLC(m);
            scheduler.RunAll();
        }
    }
    // An input from a call logic object: the port's own (the pool's latest)
    // or another. `a` holds the call's number of digits and other values.
    void IcInput(ports::TBASIC_QXT_CLASS& port, const uint8_t* a) {
        const ports::CloRef clo = a[1] & 1 ? pool.clo.Ref(pool.generation) : other.Ref(a[1] >> 1);
        const ports::CloRef revert = a[1] & 2 ? other.Ref(a[1] >> 2) : ports::CloRef{};
        const std::string_view digits = std::string_view("1*2#3450").substr(0, a[2] % 9);
        switch (a[0] % 18) {
        case 0: port.Seizure(clo, digits, "Name", a[3], a[4]); break;
        case 1: port.PCMassignment(clo, a[3], a[4] & 1); break;
        case 2: port.DialStart(clo, a[3] & 1, a[3] & 2, digits, a[3] & 4, a[4]); break;
        case 3: port.MoreDigits(clo); break;
        case 4: port.EnoughDigits(clo); break;
        case 5: port.WaitForCallAnswer(clo, a[3]); break;
        case 6: port.AnswerRequest(clo); break;
        case 7: port.CallConnect(clo, a[3], a[4]); break;
        case 8: port.CallTerminate(clo, revert, a[3]); break;
        case 9: port.Park(clo); break;
        case 10: port.Dialling(clo, digits); break;
        case 11: port.ToneSignalling(clo, a[3], digits); break;
        case 12: port.Paging(clo, a[3], int32_t(a[4]), int8_t(a[5]), a[6]); break;
        case 13: port.PagingTerminate(clo, int32_t(a[4])); break;
        case 14: port.AutoAnswerRequest(); break;
        case 15: port.TimerExpired(); break;
        case 16: port.TimedDelayExpired(); break;
        case 17: port.UpdateBlockState(a[3] & 1); break;
        }
    }
    // As at the processor's start: reset, the rack's reports, then operation.
    void BringIntoOperation() {
        Tick();
        Tick();
        RackReports();
        for (int i = 0; i < 40 && !registry->IsOperating(); ++i) Tick();
        // A rack that answers as configured always gets there.
        if (!registry->IsOperating()) std::abort();
    }

    const SYSTEM_CONFIG& image;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    supervision::PortTypes types;
    CaptureLink link;
    FakePool pool;
    FakeClo other;
    ManualScheduler scheduler;
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'000'000'000)), true};
    ports::PortEnv env;
    std::unique_ptr<supervision::TREGISTRY_CLASS> registry;
    std::vector<int> ports;
};

struct Rig {
    Rig() { exchange.BringIntoOperation(); }
    const std::unique_ptr<SYSTEM_CONFIG> image = RackImage();
    Exchange exchange{*image};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    std::size_t pos = 0;
    for (int op = 0; op < 64 && pos < size; ++op) {
        Exchange& x = rig.exchange;
        const uint8_t kind = data[pos++];
        if (kind % 4 == 0) {
            // A restart costs as much as a hundred inputs: only as an input's first step.
            if (kind >> 2 == 63 && op == 0) {
                x.Restart();
            } else if (kind >> 2 == 62) {
                x.RackReports();
            } else {
                x.Tick();
            }
            continue;
        }
        if (kind % 4 == 3) {
            uint8_t a[7] = {};
            std::memcpy(a, data + pos, std::min(sizeof a, size - pos));
            pos += std::min(sizeof a, size - pos);
            if (auto* port = x.registry->PortAt(x.ports[(kind >> 2) % x.ports.size()])) x.IcInput(*port, a);
            x.scheduler.RunAll();
            continue;
        }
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
            x.registry->ReceiveHDLC(m);
        } else {
            // A report may have rebuilt the objects: a port may be gone.
            ports::TBASIC_QXT_CLASS* port = x.registry->PortAt(x.ports[(kind >> 2) % x.ports.size()]);
            if (!port) continue;
            if (const QXT_RECORD* r = port->record_ref()) {
                m.bytes[2] = uint8_t(r->port().board_address);
                m.bytes[3] = uint8_t(r->port().task_number);
            }
            port->ReceiveHDLC(m);
        }
        x.scheduler.RunAll();
    }
    rig.exchange.link.Clear();
    rig.exchange.pool.clo.ClearCalls();
    rig.exchange.other.ClearCalls();
    return 0;
}
