// The relay output (QXT type 13) of an FIO board: the port's E&M output
// (line control bit 1). It has a call number of its own and is only ever
// called: a call activates it while it rings (`on_ringing`), a paging call
// for the paging's length (`on_pa`), and with `on_keys` the relay answers
// and the caller sets it with "*" and "#" (any other key toggles it); with
// `keep_when_disconnected` what the keys set stays after the call. It
// ignores the line status.
//
// Threads and locks are those of TFIO_QXT_CLASS: everything here runs on the
// QXT driver thread under `lock`.
#pragma once

#include <cstdint>

#include "config/layout.h"
#include "processor/ports/fio_qxt.h"

namespace qx::ports {

class TRELAY_QXT_CLASS : public TFIO_QXT_CLASS {
public:
    static constexpr uint8_t kRelayBit = 2;

    using TFIO_QXT_CLASS::TFIO_QXT_CLASS;

    const char* DebugCaption() const override { return "RELAY_QXT_DEBUG_FORM"; }

    void Init(QXT_RECORD* record, int32_t index) override;
    void ResetCallData() override;
    void StateIdle() override;
    void StateTransport() override { DropCall(); }
    void StateErrorRelease() override { DropCall(); }
    void StateDialIncoming() override { DropCall(); }
    void StateWaitForBanswerIncoming() override { DropCall(); }
    void StateConversationIncoming() override { DropCall(); }
    void StateDialOutgoing() override;
    void StateWaitForBanswerOutgoing() override { event = 0; }
    void StateConversationOutgoing() override;
    void StateParked() override { event = 0; }
    void GoIdle() override;
    void GoBlocked() override;
    void EnterTransport() override { GoIdle(); }
    void EnterErrorRelease() override { GoIdle(); }
    void EnterDialIncoming() override { GoIdle(); }
    void EnterWaitForBanswerIncoming() override { GoIdle(); }
    void EnterConversationIncoming() override { GoIdle(); }
    void EnterDialOutgoing() override;
    void EnterWaitForBanswerOutgoing() override { EnterConversationOutgoing(); }
    void EnterConversationOutgoing() override;
    void EnterParked() override {}
    void EnterPaging() override;

    RelayBody& relay() { return record->as<RelayBody>(); }
    const RelayBody& relay() const { return record->as<RelayBody>(); }
    // Whether the relay is activated now.
    bool Activated() const;

    // Field added to the family: what the keys (or a block) set; not reset between calls.
    uint8_t latchedControl = 0;

protected:
    const StateTexts* StateTextTable() const override;
    bool ParsesLineStatus() const override { return false; }
    // Only a block update unblocks the relay: it ignores the line status.
    bool StatusMayUnblock() const override { return false; }
    const char* LogTag() const override { return "RELAY_QXT"; }

private:
    void Activate();
    void Release();
    bool KeepsKeys() const { return record && relay().on_keys && relay().keep_when_disconnected; }
    // The port lets go of a call it holds: its CLO hears of it at once.
    void DropCall();
    void Keys();
    bool IsLineStatus() const { return IsMessage(fio_op::LineStatus); }
};

}  // namespace qx::ports
