// The rig of the feature and conference tests: the basic call states' rig
// with a service record that a call reaches through extension "17", the
// registry's port slots, and the clock and flush the dialogues use.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "tests/processor/calls/basic/basic_fakes.h"

namespace qx::calls::basic_test {

using Strings = std::vector<std::string>;

constexpr int kServiceRecord = kPortRecords;  // the first service record

class FeatureRig : public BasicCallRig {
public:
    void SetUp() override {
        BasicCallRig::SetUp();
        env_.port_at = [this](int n) -> TBASIC_QXT_CLASS* { return n < kPorts ? ports_[n].get() : nullptr; };
        env_.set_time = [this](double t) {
            std::lock_guard g(label_mutex_);
            set_times_.push_back(t);
        };
        env_.flush = [this] { ++flushes_; };
    }

    // The service record, of `type`, reached as port 7 ("17") with `dst`.
    QXT_RECORD& Service(uint8_t type, uint8_t dst) {
        QXT_RECORD& s = config_->records[kServiceRecord];
        s.qxt_type = type;
        s.dst = dst;
        s.call_number = "17";
        s.description = "Service";
        s.a_groups.set(0, true);
        s.b_groups.set(0, true);
        record(7).dst = dst;
        return s;
    }
    // A dials the service; it answers with its record and the dialogue begins
    // (A's commands from then on are kept).
    void Reach(TestPort& a) {
        InstallNumbers();
        Seize(a);
        Dial(a, "17");
        a.Clear();
        Acknowledge(port(7), false, &config_->records[kServiceRecord]);
    }
    // The port's reports after each dial start: each string is what it has
    // collected since (one report per digit).
    void Key(TestPort& a, const std::string& digits) { Dial(a, digits); }

    void ExpectNewDialTone(TestPort& a) {
        EXPECT_EQ(State(), clo_state::ADial);
        ASSERT_FALSE(a.Commands().empty());
        EXPECT_EQ(a.Commands().back(), "DialStart 11 '' 1");
    }
    void ExpectEnded(TestPort& a, uint8_t cause) {
        EXPECT_EQ(State(), clo_state::Disconnect);
        EXPECT_EQ(clo()->TakeSnapshot().end_cause, cause);
        ASSERT_FALSE(a.Commands().empty());
        EXPECT_EQ(a.Commands().back(), "CallTerminate " + std::to_string(cause));
    }
    ExtensionBody& Ext(int i) { return record(i).as<ExtensionBody>(); }

    std::vector<double> set_times_;
    std::atomic<int> flushes_{0};
};

}  // namespace qx::calls::basic_test
