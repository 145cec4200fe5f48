// The power display window of one supply (TPOWER_DISPLAY_FORM): its status,
// temperatures with their maxima and voltages, "Max reset", and a chart of
// the last hour of its reports. It reads the power control's supply table
// when told that it changed (queued to the window thread, one refresh
// pending at most). Closing the window frees it and clears its flag in the
// configuration.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <atomic>

#include "processor/supervision/power_control.h"

class QChart;
class QChartView;
class QLineSeries;
class QDateTimeAxis;
class QValueAxis;

namespace qx::frame {
class TQXCPmainForm;
}

namespace qx::supervision {

class TREGISTRY_CLASS;

class TPOWER_DISPLAY_FORM : public QDialog, public PowerDisplayView {
    Q_OBJECT
public:
    TPOWER_DISPLAY_FORM(TPOWER_CONTROL_CLASS& power, int supply);
    ~TPOWER_DISPLAY_FORM() override;

    // Any thread.
    void SupplyChanged() override;
    // Window thread.
    void Refresh();
    int supply() const { return supply_; }
    // Points in the chart (tests).
    int chart_points() const;

private:
    void RefreshChart();

    TPOWER_CONTROL_CLASS& power_;
    const int supply_;
    QLineEdit* status_;
    QLineEdit* ambient_;
    QLineEdit* max_ambient_;
    QLineEdit* heat_sink_;
    QLineEdit* max_heat_sink_;
    QLineEdit* volts_[4];
    QPushButton* max_reset_;
    QWidget* chart_view_ = nullptr;
    QLineSeries* series_[6] = {};
    QDateTimeAxis* time_axis_ = nullptr;
    std::atomic<bool> refresh_pending_{false};
};

// Window thread. Shows the display of `supply` (made on first use).
TPOWER_DISPLAY_FORM* ShowPowerDisplayForm(TPOWER_CONTROL_CLASS& power, int supply);
// The open display of `supply`, or null.
TPOWER_DISPLAY_FORM* PowerDisplayForm(int supply);

// Makes the power and clock windows reachable from the main window's menus
// and lets the power control open its displays (window thread, at start-up).
void InstallSupervisionWindows(TREGISTRY_CLASS& registry, frame::TQXCPmainForm& form);

}  // namespace qx::supervision
