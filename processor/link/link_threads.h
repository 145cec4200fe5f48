// The receive and transmit threads of a link version: created held, woken
// together (the port's pending read ends and the transmit event fires),
// released together and joined transmitter first.
#pragma once

#include <functional>
#include <memory>

#include "platform/worker.h"
#include "processor/frame/log.h"

namespace qx::link {

class LinkThreads {
public:
    using Body = std::function<void(platform::WorkerThread&)>;

    // A thread that cannot be created is logged (#03) and the link goes on
    // without it, as the open does.
    void Start(const char* rx_name, Body rx_body, const char* tx_name, Body tx_body, std::function<void()> wake) {
        rx_ = std::make_unique<platform::WorkerThread>();
        tx_ = std::make_unique<platform::WorkerThread>();
        rx_->SetWake(wake);
        tx_->SetWake(wake);
        bool rx = rx_->Create(rx_name, std::move(rx_body));
        bool tx = tx_->Create(tx_name, std::move(tx_body));
        if (!tx || !rx) frame::WriteLog("PCCP_COM_Unit: #03 RX TX Thread creation error", 2);
        rx_->Release();
        tx_->Release();
    }

    void Join() {
        if (tx_) tx_->Join();
        if (rx_) rx_->Join();
        tx_.reset();
        rx_.reset();
    }

private:
    std::unique_ptr<platform::WorkerThread> rx_, tx_;
};

}  // namespace qx::link
