// The advanced analogue trunk (QXT type 6): one two-wire line to the public
// network on an FIO board. Calls from the line are answered and routed (the
// caller dials an extension after the answer, or the trunk offers the
// numbers of the day or night routing list one after the other, each with a
// hunting time-out); calls to the line seize it, dial the prefix and the
// number (optionally after the dial tone is heard) and decide that the far
// end answered by polarity reversal, by the end of the ringing tone or after
// a fixed delay. Busy tone and loss of line feed end calls and block the
// port.
//
// Threads and locks are those of TFIO_QXT_CLASS: everything here runs on the
// QXT driver thread under `lock`. Every time-out is a CLO party timer.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/layout.h"
#include "processor/ports/fio_qxt.h"

namespace qx::ports {

// What the far end did, in the order it happens.
namespace facility {
constexpr uint8_t None = 0, Awaiting = 1, Encountered = 2;
}

class TAATNK_QXT_CLASS : public TFIO_QXT_CLASS {
public:
    explicit TAATNK_QXT_CLASS(const PortEnv& env);

    // Overridden operations of the family.
    void Init(QXT_RECORD* record, int32_t index) override;
    void ResetCallData() override;
    void StateIdle() override;
    void StateTransport() override;
    void StateConversationIncoming() override;
    void StateDialOutgoing() override;
    void StateWaitForBanswerOutgoing() override;
    void StateConversationOutgoing() override;
    void StatePager() override;
    void StatePaging() override;
    void StateParked() override;
    void GoIdle() override;
    void GoBlocked() override;
    void EnterDialIncoming() override;
    void EnterConversationIncoming() override;
    void EnterDialOutgoing() override;
    void EnterWaitForBanswerOutgoing() override;
    void EnterConversationOutgoing() override;
    void EnterParked() override;

    const char* DebugCaption() const override { return "AATNK_QXT_DEBUG_FORM"; }

    TrunkBody& trunk() { return record->as<TrunkBody>(); }
    const TrunkBody& trunk() const { return record->as<TrunkBody>(); }

    // Fields added to the family, in declaration order.
    bool parkedAnswer = false;
    char dialledNumber[50] = {};
    char pendingDial[50] = {};
    bool ringingToneHeard = false;
    bool rerouted = false;
    bool dialStarted = false;
    bool huntDelayRunning = false;
    int32_t digitsDialled = 0;  // characters the CLO had dialled on the line
    bool answerGiven = false;   // the CLO has the trunk's answer to its request
    uint8_t heldFacility = 0;   // far-end news waiting for that answer (facility::)

protected:
    LineConfigFields LineConfig() const override;
    const StateTexts* StateTextTable() const override;
    void OnLineStatus() override;
    bool StatusMayUnblock() const override { return !BlockWithoutLineFeed(); }
    // The caller still rings: stay until the ringing stops.
    bool StaysInRelease() const override { return ringing; }
    bool RetriesAfterSubdial() const override { return !rerouted; }
    void DialStartWhileDialling() override;
    const char* LogTag() const override { return "AATNK_QXT"; }

private:
    bool DayMode() const;
    bool BlockWithoutLineFeed() const;
    // Busy tone and loss of line feed while setting up an incoming call.
    void LineChecks();
    // A new busy tone in a conversation starts the busy time-out.
    bool NewBusyTone() const;
    void StartBusyTimeout();
    void NextRoutingEntry();
    void IncomingCallFromLine();
    void AnswerDetected();
    void AppendPending(std::string_view text);
    // The CLO's digits towards the line: sent, or held behind a prefix that
    // waits for the dial tone.
    void DialToLine();
    // Answers the CLO's answer request, then passes on the far-end news it held.
    void AnswerTheCall();
    // Tells the CLO the far end is awaited or has answered, once it may hear it.
    void ReportFacility(uint8_t what);
};

}  // namespace qx::ports
