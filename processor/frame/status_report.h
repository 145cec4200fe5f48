// What `qxctl status` shows of a running processor: the main window's
// caption and labels, the rack, the power supplies and the calls in
// progress. The subsystems fill their parts through the source installed
// with SetStatusSource, from copies they keep under short locks of their
// own, so that asking never waits for the exchange's work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/frame/main_view.h"

namespace qx::frame {


struct StatusReport {
    struct LabelLine {
        std::string name, text;
    };
    struct Slot {
        int rack = 0, slot = 0;  // from 0
        std::string board, status;
    };
    struct Supply {
        int index = 0;
        std::string state;
    };
    struct Party {
        std::string number;
        int timeslot = -1;  // -1: none
        bool present = false;
    };
    struct Call {
        int clo = 0;  // index in the pool
        std::string state;
        Party a, b;
        int32_t duration = 0;  // seconds connected
    };

    std::string program, version, caption;
    std::vector<LabelLine> labels;
    int conversations_now = 0, conversations_total = 0;
    std::string registry_state;
    bool registry_operating = false;
    std::vector<Slot> boards;
    bool power_installed = false;
    std::vector<Supply> supplies;
    int clos_made = 0;
    std::vector<Call> calls;
    // What is switched: timeslots the DX control holds (-1: no DX), and port
    // objects that still have a timeslot assigned.
    int timeslots_reserved = -1, timeslots_connected = -1, ports_with_timeslot = 0;

    // Text for people, and one JSON object for scripts.
    std::string Text() const;
    std::string Json() const;
};

// A string as a JSON string literal (quotes included).
std::string JsonString(std::string_view text);

}  // namespace qx::frame

namespace qx::frame {

// The rack, supplies and calls part of every report; installed by whoever
// builds those subsystems (nothing: the report leaves them empty).
void SetStatusSource(std::function<void(StatusReport&)> source);

// What the main window shows now: its caption and each label's text.
struct WindowTexts {
    std::function<std::string()> caption;
    std::function<std::string(Label)> label;
};

// The report: the window's texts and the installed source's part. On the loop's thread.
StatusReport CollectStatus(const WindowTexts& window);

// Answers "status" (text) and "status json" on the control socket; false
// when `text` is no status request (then it is a command).
bool AnswerStatusRequest(const WindowTexts& window, std::string_view text,
                         const std::function<void(std::string_view)>& reply);

}  // namespace qx::frame
