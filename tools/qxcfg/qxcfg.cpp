// qxcfg: the configuration file from the command line, for technicians'
// scripts and for end-to-end tests. Every change is made on a private copy
// first; only when every step has succeeded are the bytes that differ written
// into the shared mapping, so a refused command leaves the file as it was and
// a running processor never sees half a command.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/catalog.h"
#include "config/check.h"
#include "config/codes.h"
#include "config/config_file.h"
#include "config/layout.h"
#include "config/operations.h"
#include "config/product.h"
#include "platform/mapped_file.h"
#include "tools/qxcfg/dump.h"
#include "tools/qxcfg/names.h"
#include "tools/qxcfg/rules.h"

namespace qxcfg {

namespace {

using qx::FieldInfo;
using qx::QXT_RECORD;
using qx::SYSTEM_CONFIG;
using Args = std::vector<std::string_view>;

// Exit statuses: main returns the code of the Failure that ended the run, and the verbs return kOk
// or kRefused themselves.
constexpr int kOk = 0, kRefused = 1, kUsage = 2;

// Carries an exit status and message up to main. Run appends the verb's usage line to usage
// failures before passing them on.
struct Failure {
    int code;
    std::string message;
};

// Because these throw, a switch case that calls them needs no break, as in RequireCurrentVersion
// and the Edit constructor.
[[noreturn]] void Refuse(std::string message) { throw Failure{kRefused, std::move(message)}; }
[[noreturn]] void Usage(std::string message) { throw Failure{kUsage, std::move(message)}; }

void Note(std::string_view text) { fmt::print(stderr, "qxcfg: {}\n", text); }

// The header's version bytes may hold anything, so they are escaped before they reach a message.
std::string VersionOf(const SYSTEM_CONFIG& c) { return Escape(c.header.version.view()); }

void RequireCurrentVersion(const SYSTEM_CONFIG& c, const std::string& path) {
    // Old and Unknown files are refused with different advice: convert the first, re-initialise
    // the second.
    switch (qx::IdentifyVersion(c.header)) {
        case qx::FileVersion::Current: return;
        case qx::FileVersion::Old:
            Refuse(fmt::format("{} holds version \"{}\"; convert it first (qxcfg convert)", path, VersionOf(c)));
        case qx::FileVersion::Unknown:
            Refuse(fmt::format("{} holds version \"{}\", not a configuration of version \"{}\" "
                               "(qxcfg init --force initialises it)",
                               path, VersionOf(c), qx::kCurrentVersion));
    }
}

// A read-only copy for the verbs that only look.
std::unique_ptr<SYSTEM_CONFIG> LoadForReading(const std::string& path) {
    long long size = qx::platform::FileSize(path);
    // The size is checked before loading, so a wrong file is refused with its actual byte count.
    if (size < 0) Refuse(fmt::format("{} does not exist or is not a regular file", path));
    if (size != static_cast<long long>(qx::kConfigFileSize))
        Refuse(fmt::format("{} has {} bytes, expected {}", path, size, qx::kConfigFileSize));
    // Shared with other readers; not in the middle of another qxcfg's commit.
    int lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The shared lock waits while another qxcfg holds the exclusive lock of an Edit, so a read
    // never sees a commit half done. Closing the descriptor after loading releases it.
    if (lock >= 0) ::flock(lock, LOCK_SH);
    std::string error;
    auto image = qx::LoadImage(path, &error);
    if (lock >= 0) ::close(lock);
    // LoadImage's own error text becomes the refusal.
    if (!image) Refuse(error);
    return image;
}

// One change of the mapped file: a snapshot, a working copy that the verb
// changes, and a commit that writes back only the bytes that differ. Runs of
// qxcfg take turns through an advisory lock, so that two scripts adding
// services at once do not both take the same free record.
class Edit {
public:
    // any_version lets init --force and convert open a file of another version. The order is: map
    // the file, take the exclusive lock, snapshot the mapping, copy the snapshot, then check the
    // version.
    explicit Edit(const std::string& path, bool any_version = false) : path_(path) {
        std::string error;
        // Create::Never makes a missing file a refusal that points at init instead of creating it.
        switch (file_.Open(path, qx::ConfigFile::Create::Never, &error)) {
            case qx::platform::MapStatus::Opened: break;
            case qx::platform::MapStatus::Missing: Refuse(fmt::format("{} does not exist (qxcfg init creates it)", path));
            case qx::platform::MapStatus::WrongSize: Refuse(error + "; not changed");
            default: Refuse(error);
        }
        lock_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The lock sits on a second descriptor of its own. LOCK_EX waits until every other Edit
        // and every shared reader has let go.
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) Refuse(fmt::format("cannot lock {}: {}", path, std::strerror(errno)));
        before_ = qx::NewImage();
        // The snapshot is taken only under the lock, so it already holds the previous run's
        // commit. Commit compares against it both to derive the request flags and to choose the
        // bytes to write.
        std::memcpy(before_.get(), &file_.config(), sizeof(SYSTEM_CONFIG));
        work_ = qx::NewImage();
        std::memcpy(work_.get(), before_.get(), sizeof(SYSTEM_CONFIG));
        if (!any_version) RequireCurrentVersion(*before_, path);
    }

    ~Edit() {
        // Closing the descriptor releases the advisory lock.
        if (lock_ >= 0) ::close(lock_);
    }
    // The object owns the lock descriptor, so copying it is forbidden.
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;

    // The copy that verbs change; before() stays exactly as the mapping was when the lock was
    // taken.
    SYSTEM_CONFIG& work() { return *work_; }
    const SYSTEM_CONFIG& before() const { return *before_; }

    // With `requests`, a changed board or record type sets reload_request and
    // a changed call number of a record that kept its type sets
    // numbers_changed, as the editor does. The request bytes are written last
    // and always when set, even if the processor has cleared them meanwhile.
    // Any changed record or board sets directory_refresh and a changed
    // service group membership of a record that kept its type
    // groups_changed, as the editor's windows do.
    void Commit(bool requests) {
        // The four request flags derived from the differences between the snapshot and the working
        // copy.
        bool reload = false, numbers = false, directory = false, groups = false;
        if (requests) {
            for (int b = 0; b < qx::kBoards; ++b) {
                // A changed line count counts as a reload as well. For example, an AEXT16 going
                // from 16 to 24 lines sets reload_request even though its type stays the same.
                reload |= before_->boards[b].board_type != work_->boards[b].board_type ||
                          before_->boards[b].line_count != work_->boards[b].line_count;
                directory |= std::memcmp(&before_->boards[b], &work_->boards[b], sizeof(qx::BOARD_RECORD)) != 0;
            }
            for (int k = 0; k < qx::kAllRecords; ++k) {
                const auto &was = before_->records[k], &now = work_->records[k];
                directory |= std::memcmp(&was, &now, sizeof(qx::QXT_RECORD)) != 0;
                // A record whose type changed only sets reload. Its number and group checks are
                // skipped, because those flags are meant for records that kept their type.
                if (was.qxt_type != now.qxt_type) {
                    reload = true;
                    continue;
                }
                numbers |= was.call_number.view() != now.call_number.view();
                groups |= std::memcmp(&was.a_groups, &now.a_groups, sizeof was.a_groups) != 0 ||
                          std::memcmp(&was.b_groups, &now.b_groups, sizeof was.b_groups) != 0;
            }
            if (reload) work_->header.reload_request = 1;
            if (numbers) work_->header.numbers_changed = 1;
            if (directory) work_->header.directory_refresh = 1;
            if (groups) work_->header.groups_changed = 1;
        }
        // Byte offsets of the request flags within SystemHeader. They serve as indices into the
        // whole image in both copy loops below.
        constexpr std::size_t kNumbersChanged = offsetof(qx::SystemHeader, numbers_changed);
        constexpr std::size_t kReloadRequest = offsetof(qx::SystemHeader, reload_request);
        constexpr std::size_t kDirectoryRefresh = offsetof(qx::SystemHeader, directory_refresh);
        constexpr std::size_t kGroupsChanged = offsetof(qx::SystemHeader, groups_changed);
        // Request bytes are left out of the first pass so that they reach the mapping only after
        // every other change.
        auto is_request = [](std::size_t i) {
            return i == kNumbersChanged || i == kReloadRequest || i == kDirectoryRefresh || i == kGroupsChanged;
        };
        // Volatile stores into the shared mapping are each carried out, in program order, and
        // never merged or dropped by the compiler.
        auto* to = reinterpret_cast<volatile uint8_t*>(&file_.config());
        const auto* from = reinterpret_cast<const uint8_t*>(work_.get());
        const auto* old = reinterpret_cast<const uint8_t*>(before_.get());
        bool written = false;
        for (std::size_t i = 0; i < sizeof(SYSTEM_CONFIG); ++i) {
            // Only bytes that this run changed are copied. A byte some other program changed
            // meanwhile, in a place this run left alone, keeps its new value.
            if (is_request(i) || from[i] == old[i]) continue;
            to[i] = from[i];
            written = true;
        }
        // Orders the data stores before the request stores, so a processor that sees a request
        // also sees the data it announces.
        std::atomic_thread_fence(std::memory_order_release);
        for (auto [i, set] : {std::pair{kNumbersChanged, numbers}, std::pair{kReloadRequest, reload},
                              std::pair{kDirectoryRefresh, directory}, std::pair{kGroupsChanged, groups}}) {
            // A request byte is written when this run derived its flag, or when the verb itself
            // changed that byte, as set-header can. For example, reload set with from[i] equal to
            // 1 writes 1 even if the processor has reset it to 0 since.
            if (!set && from[i] == old[i]) continue;
            to[i] = from[i];
            written = true;
        }
        // Flush runs only when at least one byte was stored; its failure becomes a refusal with
        // exit status 1.
        if (written && !file_.Flush()) Refuse(fmt::format("cannot write {} to disk", path_));
        // An edit that left every byte as it was still exits 0, with a note on stderr.
        if (!written) Note("nothing changed");
    }

private:
    std::string path_;
    qx::ConfigFile file_;
    // Stays -1 until the constructor opens the lock descriptor; the destructor closes it only when
    // it is not negative.
    int lock_ = -1;
    std::unique_ptr<SYSTEM_CONFIG> before_, work_;
};

// ---- arguments -------------------------------------------------------------

long long Number(std::string_view s, const char* what) {
    // Text that is not a number is a usage error (exit 2), while a number out of range is left to
    // the caller to refuse.
    auto n = ParseNumber(s);
    if (!n) Usage(fmt::format("{} must be a number, not \"{}\"", what, Escape(s)));
    return *n;
}

// A position as users count it, returned from 0.
int Position(std::string_view s, const char* what, int count) {
    long long n = Number(s, what);
    // For example, Position("3", "rack", 2) is refused as "rack 3 outside 1..2", and Position("1",
    // ...) returns 0.
    if (n < 1 || n > count) Refuse(fmt::format("{} {} outside 1..{}", what, n, count));
    return static_cast<int>(n - 1);
}

struct PortPosition {
    // All three are counted from 0; text() adds 1 back for messages.
    int rack, slot, individual;
    int board() const { return qx::BoardIndex(rack, slot); }
    std::string text() const { return fmt::format("rack {} slot {} individual {}", rack + 1, slot + 1, individual + 1); }
};

PortPosition Port(const Args& a, std::size_t at) {
    // Reads three consecutive arguments starting at `at`. Every caller has already made sure they
    // exist.
    return {Position(a[at], "rack", qx::kRacks), Position(a[at + 1], "slot", qx::kSlotsPerRack),
            Position(a[at + 2], "individual", qx::kIndividualsPerBoard)};
}

std::string BoardName(int code) {
    auto name = qx::BoardTypeName(code);
    // A code outside the table is still shown, as the table's error text with the code in
    // brackets.
    return name ? std::string(*name) : fmt::format("{} ({})", qx::kBoardTypeError, code);
}

std::string TypeName(int code) {
    auto name = qx::QxtTypeName(code);
    return name ? std::string(*name) : fmt::format("{} ({})", qx::kQxtTypeError, code);
}

struct FieldRef {
    // The field's descriptor and its element counted from 0; a field that is not a list always
    // uses element 0.
    const FieldInfo* field;
    int element;
};

// "name" or "name[N]" with N from 1; nullopt and `error` when not found.
std::optional<FieldRef> FindField(std::initializer_list<std::span<const FieldInfo>> lists, std::string_view selector,
                                  std::string& error) {
    std::string_view name = selector;
    int element = -1;
    if (auto open = selector.find('['); open != std::string_view::npos) {
        name = selector.substr(0, open);
        // For "members[2]", name becomes "members" and the digits between the brackets parse to 2,
        // giving element 1. A selector that does not end in ']' yields no number and is refused.
        auto n = selector.back() == ']' ? ParseNumber(selector.substr(open + 1, selector.size() - open - 2)) : std::nullopt;
        // The upper bound of 1000 keeps the conversion to int in range before the field's own
        // count is checked.
        if (!n || *n < 1 || *n > 1000) {
            error = fmt::format("{}: expected NAME[N] with N from 1", Escape(selector));
            return std::nullopt;
        }
        element = static_cast<int>(*n - 1);
    }
    // Lists are searched in the order given, and the first list naming the field wins, so common
    // record fields shadow body fields of the same name.
    for (auto list : lists)
        if (const FieldInfo* f = qx::FindField(list, name)) {
            if (f->count > 1 && element < 0) {
                error = fmt::format("{} is a list: name one element, {}[1] to {}[{}]", f->name, f->name, f->name,
                                    f->count);
                return std::nullopt;
            }
            if (f->count == 1 && element >= 0) {
                error = fmt::format("{} is not a list", f->name);
                return std::nullopt;
            }
            if (element >= f->count) {
                error = fmt::format("{}: element {} outside 1..{}", f->name, element + 1, f->count);
                return std::nullopt;
            }
            // A scalar arrives here with element -1, which becomes 0.
            return FieldRef{f, std::max(element, 0)};
        }
    error = fmt::format("no field \"{}\" here", Escape(name));
    return std::nullopt;
}

std::span<const FieldInfo> Common() { return qx::CommonRecordFields(); }
std::span<const FieldInfo> Body(int type) { return qx::BodyFields(type); }

// Parses, stores and checks every FIELD=VALUE on the working copy; refuses
// with every error found, so that nothing at all is written.
void Assign(const Args& assignments, uint8_t* base, int scope,
            std::initializer_list<std::span<const FieldInfo>> lists, QXT_RECORD* record) {
    // A missing '=' is a usage error that stops at once. Every other bad assignment is collected
    // so that all of them are reported together.
    if (assignments.empty()) Usage("expected at least one FIELD=VALUE");
    std::vector<std::string> errors;
    bool a_set = false, b_set = false;
    for (std::string_view a : assignments) {
        auto eq = a.find('=');
        if (eq == std::string_view::npos) Usage(fmt::format("expected FIELD=VALUE, not \"{}\"", Escape(a)));
        std::string error;
        auto ref = FindField(lists, a.substr(0, eq), error);
        if (!ref) {
            errors.push_back(error);
            continue;
        }
        std::string_view name = ref->field->name, value = a.substr(eq + 1);
        // The scope is the header scope or the record's type, and the reason text explains why the
        // field cannot be set.
        if (const char* why = ReadOnlyReason(scope, name)) {
            errors.push_back(fmt::format("{}: {}", name, why));
            continue;
        }
        // The value goes into the working copy straight away. If the command is refused later,
        // Refuse throws before Commit, so the mapping is never touched.
        if (!qx::SetField(base, *ref->field, ref->element, value, &error)) {
            errors.push_back(error);
            continue;
        }
        // The check runs on the stored bytes, after SetField has written them.
        if (auto bad = CheckStoredValue(scope, *ref->field, base, ref->element); !bad.empty()) {
            errors.push_back(bad);
            continue;
        }
        // Canonical field names are compared, so the way the user typed the selector does not
        // matter.
        a_set |= name == "a_groups";
        b_set |= name == "b_groups" || name == "b_equals_a";
    }
    // b_equals_a is read after every assignment has been applied, so "b_equals_a=0 a_groups=..."
    // in one command is accepted. When it stays 1, a set b_groups or b_equals_a rebuilds a_groups
    // from b_groups.
    if (record && errors.empty() && record->b_equals_a == 1) {
        if (a_set)
            errors.push_back("a_groups follows b_groups while b_equals_a is 1; set b_equals_a=0 to give it groups of its own");
        else if (b_set)
            qx::ApplyBEqualsA(*record);
    }
    if (!errors.empty()) {
        std::string message;
        // One message per line, then a final line stating that nothing was written.
        for (const auto& e : errors) message += e + "\n";
        Refuse(message + "nothing written");
    }
}

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// ---- verbs -----------------------------------------------------------------

struct Context {
    std::string path;
    Args args;  // after the verb
};

// Both bounds are inclusive; NeedArgs(a, 3, 4) accepts three or four arguments.
void NeedArgs(const Args& a, std::size_t min, std::size_t max) {
    if (a.size() < min || a.size() > max) Usage("wrong number of arguments");
}

int Init(const Context& c) {
    // --force is the only argument init takes.
    bool force = false;
    for (auto a : c.args) {
        if (a == "--force")
            force = true;
        else
            Usage(fmt::format("unknown argument \"{}\"", Escape(a)));
    }
    struct stat st {};
    if (::stat(c.path.c_str(), &st) == 0) {
        if (!force) Refuse(fmt::format("{} exists; qxcfg init --force initialises it again", c.path));
        // An existing file is reinitialised in place under the lock, whatever its version. Edit
        // refuses it when its size is wrong.
        Edit edit(c.path, true);
        qx::InitialiseFile(edit.work());
        // Without requests, a request byte is written only where InitialiseFile itself changed it.
        edit.Commit(false);
        return kOk;
    }
    qx::ConfigFile file;
    std::string error;
    auto status = file.Open(c.path, qx::ConfigFile::Create::IfMissing, &error);
    // Opened means the file came into being between stat and Open; it is refused without being
    // touched.
    if (status == qx::platform::MapStatus::Opened) Refuse(fmt::format("{} appeared meanwhile; not changed", c.path));
    if (status != qx::platform::MapStatus::Created) Refuse(error);
    // A newly created file is initialised directly in the mapping, without a snapshot or lock.
    qx::InitialiseFile(file.config());
    if (!file.Flush()) Refuse(fmt::format("cannot write {} to disk", c.path));
    return kOk;
}

int AddBoard(const Context& c) {
    NeedArgs(c.args, 3, 4);
    auto type = ParseBoardType(c.args[0]);
    if (!type) Refuse(fmt::format("unknown board type \"{}\" (AEXT8, AEXT16, FIO2, FIO2_MASTER, FIO4, CP2)", Escape(c.args[0])));
    using namespace qx::board_type;
    const int t = *type;
    // ParseBoardType passes any number from 0 to 255 through, so a code that is not addable is
    // refused here.
    if (t != AEXT8 && t != FIO2 && t != FIO2_MASTER && t != CP2 && t != AEXT16 && t != FIO4)
        Refuse(fmt::format("board type {} ({}) cannot be added; add AEXT8, AEXT16, FIO2, FIO2_MASTER, FIO4 or CP2",
                           t, BoardName(t)));
    // Lines are read before the position so that a missing count is a usage error.
    int lines = 0;
    // Only AEXT16 and FIO4 take a line count; for example, an FIO4 with 3 lines is refused, and an
    // AEXT8 given any LINES is a usage error.
    const bool counted = t == AEXT16 || t == FIO4;
    if (counted && c.args.size() < 4) Usage(fmt::format("{} needs LINES ({})", BoardName(t), t == AEXT16 ? "8, 16 or 24" : "2 or 4"));
    if (!counted && c.args.size() > 3) Usage(fmt::format("{} takes no LINES", BoardName(t)));
    if (counted) {
        long long n = Number(c.args[3], "LINES");
        bool ok = t == AEXT16 ? (n == 8 || n == 16 || n == 24) : (n == 2 || n == 4);
        if (!ok) Refuse(fmt::format("{} with {} lines: lines must be {}", BoardName(t), n, t == AEXT16 ? "8, 16 or 24" : "2 or 4"));
        lines = static_cast<int>(n);
    }
    // Positions are read only after the type and lines have been checked.
    int rack = Position(c.args[1], "rack", qx::kRacks), slot = Position(c.args[2], "slot", qx::kSlotsPerRack);

    Edit edit(c.path);
    // The editor's own board change: the same board again changes nothing.
    auto r = qx::ChangeBoard(edit.work(), rack, slot, t, lines);
    if (r.change == qx::BoardChange::Unchanged) {
        Note(fmt::format("rack {} slot {} already holds this board; nothing changed", rack + 1, slot + 1));
        return kOk;
    }
    // The reason text comes from the shared operations, so it reads as the editor's message does.
    if (r.change == qx::BoardChange::Refused)
        Refuse(fmt::format("{}: {}; not changed", BoardName(t), qx::OpResultText(r.reason)));
    edit.Commit(true);
    return kOk;
}

int RemoveBoard(const Context& c) {
    NeedArgs(c.args, 2, 2);
    int rack = Position(c.args[0], "rack", qx::kRacks), slot = Position(c.args[1], "slot", qx::kSlotsPerRack);
    Edit edit(c.path);
    // An empty slot is a success with a note, not a refusal, so scripts can call this repeatedly.
    if (edit.work().boards[qx::BoardIndex(rack, slot)].board_type == qx::board_type::NoBoard) {
        Note(fmt::format("rack {} slot {} holds no board; nothing changed", rack + 1, slot + 1));
        return kOk;
    }
    // A board is removed by creating an empty board at the position, with 0 lines.
    qx::OpResult r = qx::CreateBoardAt(edit.work(), qx::board_type::NoBoard, rack, slot, 0);
    if (r != qx::OpResult::Ok) Refuse(std::string(qx::OpResultText(r)));
    edit.Commit(true);
    return kOk;
}

// The rows and choices of a board's window in the editor.
struct PortChoices {
    // Number of individuals on the board's window; individuals from this number upward are not
    // ports.
    int rows;
    uint32_t types;  // bit t for QXT type t
    // The list of allowed types as a message shows it.
    const char* names;
};

// For example, Bits({0, 6, 7}) is 1 + 64 + 128 = 193. Every code given must be below 32.
constexpr uint32_t Bits(std::initializer_list<int> types) {
    uint32_t bits = 0;
    for (int t : types) bits |= 1u << t;
    return bits;
}

std::optional<PortChoices> ChoicesOf(const qx::BOARD_RECORD& b) {
    using namespace qx::qxt_type;
    switch (b.board_type) {
        case qx::board_type::AEXT8:
            return PortChoices{8, Bits({Null, AnalogueExtension, TalkBack, IntercomStation, DigitalTelephone}),
                               "none, extension, talkback, intercom or digital"};
        case qx::board_type::AEXT16:
            // An AEXT16 shows as many rows as its line count, capped at kMaxAext16Lines.
            return PortChoices{std::min<int>(b.line_count, qx::kMaxAext16Lines),
                               Bits({Null, AnalogueExtension, TalkBack, IntercomStation, DigitalTelephone}),
                               "none, extension, talkback, intercom or digital"};
        case qx::board_type::FIO2:
        case qx::board_type::FIO2_MASTER: return PortChoices{2, Bits({Null, Trunk, AudioInOut}), "none, trunk or audio"};
        case qx::board_type::FIO4: return PortChoices{16, Bits({Null, Trunk, AudioInOut, Relay}), "none, trunk, audio or relay"};
        // Any other board, an empty slot included, has no ports to choose.
        default: return std::nullopt;
    }
}

int SetPortType(const Context& c) {
    NeedArgs(c.args, 4, 4);
    PortPosition p = Port(c.args, 0);
    auto type = ParsePortType(c.args[3]);
    if (!type) Refuse(fmt::format("unknown port type \"{}\" (none, extension, talkback, trunk, audio, intercom, digital, relay)", Escape(c.args[3])));
    Edit edit(c.path);
    SYSTEM_CONFIG& w = edit.work();
    const auto& board = w.boards[p.board()];
    auto choices = ChoicesOf(board);
    if (!choices)
        Refuse(fmt::format("rack {} slot {} holds {}, which has no ports to choose", p.rack + 1, p.slot + 1,
                           BoardName(board.board_type)));
    if (p.individual >= choices->rows)
        Refuse(fmt::format("{} is not a port of the {} in that slot (individuals 1..{})", p.text(),
                           BoardName(board.board_type), choices->rows));
    // ParsePortType can return codes up to 255, and shifting a 32-bit value by 32 or more is
    // undefined. Codes of 32 and above are therefore refused before the shift.
    if (*type >= 32 || !(choices->types >> *type & 1u))
        Refuse(fmt::format("a port of the {} can be {}, not {}", BoardName(board.board_type), choices->names, TypeName(*type)));

    // On extension boards a port keeps its number and description, as in the editor.
    auto res = qx::ChangePortType(w, p.rack, p.slot, p.individual, *type);
    // ChangePortType reports the same type again as Unchanged, and that is a success with a note.
    if (res.change == qx::BoardChange::Unchanged) {
        Note(fmt::format("{} is already of this type; nothing changed", p.text()));
        return kOk;
    }
    if (res.change == qx::BoardChange::Refused)
        Refuse(fmt::format("{}: {}; not changed", TypeName(*type), qx::OpResultText(res.reason)));
    edit.Commit(true);
    return kOk;
}

int SetHeader(const Context& c) {
    Edit edit(c.path);
    // The header has no record, so b_equals_a handling does not apply here.
    Assign(c.args, Bytes(&edit.work().header), kHeaderScope, {qx::HeaderFields()}, nullptr);
    edit.Commit(true);
    return kOk;
}

int SetPort(const Context& c) {
    if (c.args.size() < 4) Usage("expected RACK SLOT IND FIELD=VALUE...");
    PortPosition p = Port(c.args, 0);
    Edit edit(c.path);
    QXT_RECORD& r = *qx::PortRecordAt(edit.work(), p.board(), p.individual);
    // A port of type Null has no record fields to set; set-port-type must give it a type first.
    if (r.qxt_type == qx::qxt_type::Null) Refuse(fmt::format("no port at {}; set-port-type makes one", p.text()));
    // The fields offered are the common ones plus those of the port's present type, which is also
    // the read-only scope.
    Assign(Args(c.args.begin() + 3, c.args.end()), Bytes(&r), r.qxt_type, {Common(), Body(r.qxt_type)}, &r);
    edit.Commit(true);
    return kOk;
}

QXT_RECORD& Service(SYSTEM_CONFIG& w, int index) {
    // A free record is told apart from a record that holds some non-service type, so the messages
    // differ.
    QXT_RECORD& r = *qx::VirtualRecordAt(w, index);
    if (r.qxt_type == qx::qxt_type::NullVirtual) Refuse(fmt::format("service {} is free", index + 1));
    if (!qx::IsServiceType(r.qxt_type))
        Refuse(fmt::format("service {} holds type {}, not a service", index + 1, TypeName(r.qxt_type)));
    return r;
}

int AddService(const Context& c) {
    if (c.args.empty()) Usage("expected TYPE [FIELD=VALUE...]");
    auto type = ParseServiceType(c.args[0]);
    if (!type) Refuse(fmt::format("unknown service type \"{}\" (see qxcfg add-service --help)", Escape(c.args[0])));
    // UserAccount is refused here even when IsServiceType accepts it.
    if (!qx::IsServiceType(*type) || *type == qx::qxt_type::UserAccount)
        Refuse(fmt::format("type {} ({}) cannot be added; service types are 22..38", *type, TypeName(*type)));
    Edit edit(c.path);
    // The exclusive lock makes two concurrent runs take different free records. A negative index
    // means none is free.
    int index = qx::FindFreeVirtual(edit.work());
    if (index < 0) Refuse(fmt::format("all {} service records are in use (Too many virtuals)", qx::kVirtualRecords));
    qx::CreateService(edit.work(), index, *type);
    QXT_RECORD& r = *qx::VirtualRecordAt(edit.work(), index);
    // Assignments apply to the newly created record. If one is refused, Commit is never reached
    // and the record stays free in the file.
    if (c.args.size() > 1) Assign(Args(c.args.begin() + 1, c.args.end()), Bytes(&r), r.qxt_type, {Common(), Body(r.qxt_type)}, &r);
    edit.Commit(true);
    // The number is printed only after a successful commit, counted from 1 for use with
    // set-service.
    fmt::print("{}\n", index + 1);
    return kOk;
}

int SetService(const Context& c) {
    if (c.args.size() < 2) Usage("expected N FIELD=VALUE...");
    int index = Position(c.args[0], "service", qx::kVirtualRecords);
    Edit edit(c.path);
    QXT_RECORD& r = Service(edit.work(), index);
    Assign(Args(c.args.begin() + 1, c.args.end()), Bytes(&r), r.qxt_type, {Common(), Body(r.qxt_type)}, &r);
    edit.Commit(true);
    return kOk;
}

int RemoveService(const Context& c) {
    NeedArgs(c.args, 1, 1);
    int index = Position(c.args[0], "service", qx::kVirtualRecords);
    Edit edit(c.path);
    // Called only for its checks, which refuse a free or non-service record.
    Service(edit.work(), index);
    // The record is freed only in the working copy; Commit writes the change.
    qx::ClearVirtual(edit.work(), index);
    edit.Commit(true);
    return kOk;
}

int Get(const Context& c) {
    if (c.args.empty()) Usage("expected header, port, service or board");
    std::string_view what = c.args[0];
    // The index of the FIELD argument, with exactly one argument after it. For example, "port 1 2
    // 3 name" puts the field at index 4.
    std::size_t fields_at = what == "header" ? 1 : what == "service" ? 2 : what == "board" ? 3 : what == "port" ? 4 : 0;
    if (fields_at == 0) Usage(fmt::format("expected header, port, service or board, not \"{}\"", Escape(what)));
    NeedArgs(c.args, fields_at + 1, fields_at + 1);
    const uint8_t* base = nullptr;
    std::unique_ptr<SYSTEM_CONFIG> image;
    // The file is loaded only after the positions are checked, so a bad position is reported
    // without reading the file. Files not at the current version are refused.
    auto load = [&] {
        image = LoadForReading(c.path);
        RequireCurrentVersion(*image, c.path);
    };
    std::string error;
    std::optional<FieldRef> ref;
    if (what == "header") {
        load();
        base = Bytes(&image->header);
        ref = FindField({qx::HeaderFields()}, c.args[1], error);
    } else if (what == "board") {
        int rack = Position(c.args[1], "rack", qx::kRacks), slot = Position(c.args[2], "slot", qx::kSlotsPerRack);
        load();
        base = Bytes(&image->boards[qx::BoardIndex(rack, slot)]);
        ref = FindField({qx::BoardFields()}, c.args[3], error);
    } else {
        const QXT_RECORD* r = nullptr;
        if (what == "port") {
            PortPosition p = Port(c.args, 1);
            load();
            r = qx::PortRecordAt(*image, p.board(), p.individual);
        } else {
            int index = Position(c.args[1], "service", qx::kVirtualRecords);
            load();
            r = qx::VirtualRecordAt(*image, index);
        }
        base = reinterpret_cast<const uint8_t*>(r);
        // The field is the last argument for both port and service. The lists are the common
        // fields plus those of the record's present type.
        ref = FindField({Common(), Body(r->qxt_type)}, c.args.back(), error);
    }
    if (!ref) Refuse(error);
    // Printed in the form the set verbs accept, escaped so that stored bytes cannot upset a
    // terminal.
    fmt::print("{}\n", Escape(qx::FormatField(base, *ref->field, ref->element)));
    return kOk;
}

int Convert(const Context& c) {
    NeedArgs(c.args, 0, 0);
    Edit edit(c.path, true);
    // Only an Old file is converted; any_version keeps Edit from refusing it first.
    if (qx::IdentifyVersion(edit.before().header) != qx::FileVersion::Old)
        Refuse(fmt::format("{} holds version \"{}\"; only \"07.00\" and \"07.01\" are converted", c.path,
                           VersionOf(edit.before())));
    qx::ConvertFile(edit.work());
    edit.Commit(false);
    return kOk;
}

int Dump(const Context& c) {
    bool full = false;
    for (auto a : c.args) {
        if (a == "--full")
            full = true;
        else
            Usage(fmt::format("unknown argument \"{}\"", Escape(a)));
    }
    auto image = LoadForReading(c.path);
    // Unlike the other readers, dump only notes a different version and goes on.
    if (qx::IdentifyVersion(image->header) != qx::FileVersion::Current)
        Note(fmt::format("{} holds version \"{}\", not \"{}\"", c.path, VersionOf(*image), qx::kCurrentVersion));
    std::string text = DumpText(*image, full);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kOk;
}

int Check(const Context& c) {
    NeedArgs(c.args, 0, 0);
    long long size = qx::platform::FileSize(c.path);
    if (size < 0) Refuse(fmt::format("{} does not exist or is not a regular file", c.path));
    // A wrong size is printed as a problem on stdout with exit status 1, rather than refused as
    // LoadForReading would do.
    if (size != static_cast<long long>(qx::kConfigFileSize)) {
        fmt::print("file: {} bytes, expected {}\n1 problem\n", size, qx::kConfigFileSize);
        return kRefused;
    }
    auto image = LoadForReading(c.path);
    auto problems = qx::CheckImage(*image);
    for (const auto& p : problems) fmt::print("{}: {}\n", p.where, Escape(p.what));
    if (problems.empty()) {
        fmt::print("no problems\n");
        return kOk;
    }
    // For example, 1 gives "1 problem" and 3 gives "3 problems".
    fmt::print("{} problem{}\n", problems.size(), problems.size() == 1 ? "" : "s");
    return kRefused;
}

// ---- help ------------------------------------------------------------------

// The names of the fields that can be set, wrapped under a title.
std::string FieldList(std::string_view title, int scope, std::span<const FieldInfo> fields) {
    // The text starts at column 3. An item that would pass column 100 starts a new indented line,
    // and read-only fields are left out.
    std::string out = fmt::format("  {}:\n   ", title);
    std::size_t column = 3, items = 0;
    for (const auto& f : fields) {
        if (ReadOnlyReason(scope, f.name)) continue;
        // A list shows its range, as in "members[1..8]", and a text shows its size minus one in
        // brackets.
        std::string item = f.count > 1 ? fmt::format("{}[1..{}]", f.name, f.count) : std::string(f.name);
        if (f.kind == qx::FieldKind::Text) item += fmt::format("({})", f.size - 1);
        if (column + item.size() + 1 > 100) {
            out += "\n   ";
            column = 3;
        }
        out += " " + item;
        column += item.size() + 1;
        ++items;
    }
    return out + (items ? "\n" : " (no fields of its own)\n");
}

std::string PortFieldsHelp() {
    std::string out = FieldList("every port", qx::qxt_type::AnalogueExtension, Common());
    // Code 3 has no name in the port table, so it is labelled pwr_com.
    for (int t : {4, 5, 6, 7, 11, 12, 13, 3})
        out += FieldList(fmt::format("{} ({}, {})", t == 3 ? "pwr_com" : PortTypeShortName(t), t, TypeName(t)), t,
                         Body(t));
    return out;
}

std::string ServiceTypesHelp() {
    std::string out;
    // Every code from 22 through kLastService, including any that has no short name.
    for (int t = 22; t <= qx::qxt_type::kLastService; ++t)
        out += FieldList(fmt::format("{} ({}, {})", ServiceTypeShortName(t), t, TypeName(t)), t, Body(t));
    return out;
}

const char* const kAssignHelp =
    "FIELD=VALUE: numbers in decimal; texts as they stand (printable ASCII, at most the\n"
    "length in brackets); groups as a list such as 1,33 or none. A list field is named\n"
    "by one element, counted from 1: service_group_name[2]=\"Kitchen\". Every value is\n"
    "checked before anything is written; one bad value and nothing is written.\n"
    "While b_equals_a is 1, a_groups follows groups 1..32 of b_groups.\n"
    "A changed call number sets numbers_changed, so that a running processor takes it over.\n";

const char* const kRequestHelp =
    "Sets reload_request, so that a running processor takes the change over.\n";

struct Verb {
    const char* name;
    int (*run)(const Context&);
    const char* usage;
    const char* summary;
    // Built only when the verb is called with --help.
    std::function<std::string()> more;
};

std::string BoardTypesHelp() {
    return "TYPE: AEXT8, AEXT16 (LINES 8, 16 or 24), FIO2, FIO2_MASTER, FIO4 (LINES 2 or 4), CP2,\n"
           "or the board type code. A board in slot 1 of a rack carries the PCM bus master\n"
           "individuals (DX and PWR_COM, and the Real Time Clock on a FIO4). A board already\n"
           "in the slot is replaced; the same board again changes nothing.\n" +
           std::string(kRequestHelp);
}

std::string PortTypesHelp() {
    return "TYPE: none (0), extension (4), talkback (5), trunk (6), audio (7), intercom (11),\n"
           "digital (12), relay (13), or the display name. The board decides what a port can be:\n"
           "AEXT8 and AEXT16: none, extension, talkback, intercom, digital (individuals 1..8, or\n"
           "1..LINES on an AEXT16); FIO2 and FIO2_MASTER: none, trunk, audio (1..2); FIO4: none,\n"
           "trunk, audio, relay (1..16). The port gets the factory values of its type; on AEXT8\n"
           "and AEXT16 boards it keeps its call number and description.\n" +
           std::string(kRequestHelp);
}

// The order of this table is the order of the verbs in MainHelp and in Run's lookup.
const Verb kVerbs[] = {
    {"init", Init, "init [--force]", "create an initialised file",
     [] {
         return std::string(
             "Creates FILE with the initial configuration (no boards, no services). An existing\n"
             "file is refused unless --force is given; then it must have exactly 850020 bytes and\n"
             "is initialised again in place (never truncated: another program may have it mapped).\n");
     }},
    {"add-board", AddBoard, "add-board TYPE RACK SLOT [LINES]", "put a board into a slot", BoardTypesHelp},
    {"remove-board", RemoveBoard, "remove-board RACK SLOT", "empty a slot and its ports",
     [] { return std::string(kRequestHelp); }},
    {"set-port-type", SetPortType, "set-port-type RACK SLOT IND TYPE", "make a port of a type", PortTypesHelp},
    {"set-header", SetHeader, "set-header FIELD=VALUE...", "set header fields",
     [] { return std::string(kAssignHelp) + "fields:\n" + FieldList("header", kHeaderScope, qx::HeaderFields()); }},
    {"set-port", SetPort, "set-port RACK SLOT IND FIELD=VALUE...", "set fields of a port",
     [] {
         return std::string(kAssignHelp) + "The fields are those of the port's present type:\n" + PortFieldsHelp();
     }},
    {"add-service", AddService, "add-service TYPE [FIELD=VALUE...]",
     "add a service with its factory values; prints its number",
     [] {
         return "Takes the first free service record; refused when all 250 are in use.\n"
                "TYPE: the short name, the display name or the code (22..38):\n" +
                ServiceTypesHelp() + FieldList("every service", qx::qxt_type::PriorityCall, Common()) + kAssignHelp + kRequestHelp;
     }},
    {"set-service", SetService, "set-service N FIELD=VALUE...", "set fields of a service",
     [] {
         return std::string(kAssignHelp) + "The fields are those of every service and of the service's type:\n" +
                FieldList("every service", qx::qxt_type::PriorityCall, Common()) + ServiceTypesHelp();
     }},
    {"remove-service", RemoveService, "remove-service N", "free a service record",
     [] { return std::string(kRequestHelp); }},
    {"get", Get, "get WHERE FIELD", "print one value",
     [] {
         return std::string(
             "WHERE: header | port RACK SLOT IND | service N | board RACK SLOT\n"
             "Prints the value as set-header, set-port and set-service take it. Field names\n"
             "as in their --help; a list field is named by one element, e.g. members[1].\n");
     }},
    {"convert", Convert, "convert", "convert a \"07.00\" or \"07.01\" file to \"09.01\"",
     [] { return std::string("Service and system types above 13 move up by 6; nothing else changes.\n"); }},
    {"dump", Dump, "dump [--full]", "print the configuration as text",
     [] {
         return std::string(
             "Header fields, the boards present, every used port and every used service.\n"
             "--full adds the type-specific fields of each port and service. Works on a file\n"
             "of any version; codes outside their tables are shown as errors.\n");
     }},
    {"check", Check, "check", "check the file; exit status 1 when it finds a problem",
     [] {
         return std::string("Checks the size, the version and the consistency of every record,\n"
                            "and prints every problem found.\n");
     }},
};

std::string MainHelp() {
    std::string out =
        "usage: qxcfg [-f FILE] VERB [ARGS...] | --help | --version\n"
        "Reads and changes a QX5000 configuration file (850020 bytes, version 09.01),\n"
        "also while the processor or the editor has it open. FILE defaults to ./qx.mcf.\n"
        "Racks (1..2), slots (1..18), individuals (1..32) and services (1..250) are\n"
        "counted from 1, as the displays count them.\n\nverbs:\n";
    // Usage padded to 40 columns so the summaries line up.
    for (const Verb& v : kVerbs) out += fmt::format("  {:<40} {}\n", v.usage, v.summary);
    out +=
        "\nA refused command changes nothing. A changed board, port type or service sets\n"
        "reload_request and a changed call number numbers_changed, so that a running\n"
        "processor takes the change over; any changed record or board sets\n"
        "directory_refresh and a changed a_groups or b_groups groups_changed, as the\n"
        "editor does; nothing else is written that was not asked for.\n"
        "qxcfg VERB --help tells more.\n"
        "exit status: 0 done, 1 refused or problems found, 2 usage error\n";
    return out;
}

int Run(int argc, char** argv) {
    Args args(argv + 1, argv + argc);
    std::string path = "qx.mcf";
    std::size_t i = 0;
    // Options are read only before the verb; arguments after the verb that start with '-' go to
    // the verb.
    while (i < args.size() && args[i].starts_with("-")) {
        if (args[i] == "-h" || args[i] == "--help") {
            fmt::print("{}", MainHelp());
            return kOk;
        }
        if (args[i] == "--version") {
            fmt::print("{}", qx::VersionText("qxcfg"));
            return kOk;
        }
        if (args[i] == "-f" || args[i] == "--file") {
            // -f without a FILE after it is a usage error; a later -f replaces an earlier one.
            if (i + 1 >= args.size()) Usage("-f needs a FILE");
            path = std::string(args[i + 1]);
            i += 2;
        } else {
            Usage(fmt::format("unknown option \"{}\"", Escape(args[i])));
        }
    }
    if (i >= args.size()) Usage("expected a verb");
    std::string_view name = args[i++];
    for (const Verb& v : kVerbs) {
        if (name != v.name) continue;
        Context c{path, Args(args.begin() + static_cast<std::ptrdiff_t>(i), args.end())};
        // --help or -h anywhere after the verb prints that verb's help instead of running it.
        for (auto a : c.args)
            if (a == "--help" || a == "-h") {
                fmt::print("usage: qxcfg [-f FILE] {}\n{}.\n\n{}", v.usage, v.summary, v.more());
                return kOk;
            }
        try {
            return v.run(c);
        } catch (Failure& f) {
            // A usage failure gains the verb's usage line and is rethrown for main to print.
            if (f.code == kUsage) f.message += fmt::format("\nusage: qxcfg [-f FILE] {}", v.usage);
            throw;
        }
    }
    // Reached only when no entry of kVerbs has the name.
    Usage(fmt::format("unknown verb \"{}\"", Escape(name)));
}

}  // namespace

}  // namespace qxcfg

int main(int argc, char** argv) {
    try {
        return qxcfg::Run(argc, argv);
    } catch (const qxcfg::Failure& f) {
        fmt::print(stderr, "qxcfg: {}\n", f.message);
        if (f.code == qxcfg::kUsage) fmt::print(stderr, "qxcfg --help tells more\n");
        return f.code;
    } catch (const std::exception& e) {
        fmt::print(stderr, "qxcfg: {}\n", e.what());
        return qxcfg::kRefused;
    }
}
