/*
 * Builds one dialog per power supply that shows its status, temperatures with their maxima and
 * four voltages in read-only boxes, plus a history chart when QX_WITH_CHARTS is defined. Each
 * dialog registers with the power control, which may call SupplyChanged from any thread. That call
 * queues at most one Refresh onto the window thread, which reformats the supply table and redraws
 * the chart. A file-local table holds the open dialog of each supply, so a repeated request raises
 * it instead of making another. InstallSupervisionWindows wires the power control's opener and the
 * main window's debug entries to these functions.
 */
#include "processor/supervision/gui/power_forms.h"

#include <QApplication>
#include <QColor>
#include <QPen>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

#if defined(QX_WITH_CHARTS)
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#endif

#include <array>
#include <cstdio>

#include "processor/frame/main_form.h"
#include "processor/ports/gui/form_widgets.h"
#include "processor/ports/gui/qxt_debug_form.h"
#include "processor/supervision/gui/registry_forms.h"
#include "processor/supervision/registry.h"
#include "processor/supervision/rtc_control.h"

namespace qx::supervision {

using gui::ReadOnlyBox;

namespace {

// One slot per supply: null until ShowPowerDisplayForm makes that supply's dialog, and null again
// once the dialog is destroyed.
std::array<TPOWER_DISPLAY_FORM*, TPOWER_CONTROL_CLASS::kSupplies>& Displays() {
    static std::array<TPOWER_DISPLAY_FORM*, TPOWER_CONTROL_CLASS::kSupplies> forms{};
    return forms;
}

// Index-aligned with series_ and with each other. Entries 0 to 3 take the four voltages in volts
// order, 4 the ambient and 5 the heat sink temperature, as RefreshChart fills them.
const char* const kSeriesNames[6] = {"+5V", "-5V", "-48V", "Ring", "Ambient C", "Heat sink C"};
const char* const kSeriesColours[6] = {"#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd", "#d62728", "#8c564b"};

}  // namespace

TPOWER_DISPLAY_FORM::TPOWER_DISPLAY_FORM(TPOWER_CONTROL_CLASS& power, int supply) : power_(power), supply_(supply) {
    setObjectName("TPOWER_DISPLAY_FORM");
    setAttribute(Qt::WA_DeleteOnClose);
    char caption[64];
    std::snprintf(caption, sizeof caption, "Power Supply #%d Status Display", supply + 1);
    setWindowTitle(caption);
    auto* outer = new QHBoxLayout(this);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    int row = 0;
    grid->addWidget(new QLabel("Status", this), row, 0);
    status_ = ReadOnlyBox(this, "StatusEdit");
    grid->addWidget(status_, row++, 1, 1, 3);
    // Adds one temperature row, the value and its maximum. The row counter is captured by
    // reference, so the rows that follow land below.
    auto temperature = [&](const char* label, const char* name, const char* max_name, QLineEdit*& value,
                           QLineEdit*& max) {
        grid->addWidget(new QLabel(label, this), row, 0);
        value = ReadOnlyBox(this, name);
        grid->addWidget(value, row, 1);
        grid->addWidget(new QLabel("max.", this), row, 2);
        max = ReadOnlyBox(this, max_name);
        grid->addWidget(max, row++, 3);
    };
    temperature("Ambient temp.", "AmbientEdit", "AmbientMaxEdit", ambient_, max_ambient_);
    temperature("Heat sink temp.", "HeatSinkEdit", "HeatSinkMaxEdit", heat_sink_, max_heat_sink_);
    const char* volt_labels[4] = {"+5V", "-5V", "-48V", "Ring"};
    const char* volt_names[4] = {"Plus5Edit", "Minus5Edit", "Minus48Edit", "RingEdit"};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(volt_labels[i], this), row, 0);
        volts_[i] = ReadOnlyBox(this, volt_names[i]);
        grid->addWidget(volts_[i], row++, 1, 1, 3);
    }
    max_reset_ = new QPushButton("Max reset", this);
    max_reset_->setObjectName("MaxResetButton");
    grid->addWidget(max_reset_, row++, 0, 1, 4);
    grid->setRowStretch(row, 1);
    connect(max_reset_, &QPushButton::clicked, this, [this] { power_.MaxReset(supply_); });

#if defined(QX_WITH_CHARTS)
    auto* chart = new QChart;
    chart->setTitle("Last hour");
    chart->legend()->setAlignment(Qt::AlignBottom);
    time_axis_ = new QDateTimeAxis;
    time_axis_->setFormat("hh:mm");
    time_axis_->setTitleText("Time");
    auto* volts_axis = new QValueAxis;
    // The range is fixed: RefreshChart only moves the time axis, so values outside it fall off the
    // chart.
    volts_axis->setRange(-60, 100);
    volts_axis->setTitleText("V / C");
    chart->addAxis(time_axis_, Qt::AlignBottom);
    chart->addAxis(volts_axis, Qt::AlignLeft);
    for (int i = 0; i < 6; ++i) {
        series_[i] = new QLineSeries;
        series_[i]->setName(kSeriesNames[i]);
        QPen pen{QColor(kSeriesColours[i])};
        pen.setWidth(2);
        series_[i]->setPen(pen);
        chart->addSeries(series_[i]);
        series_[i]->attachAxis(time_axis_);
        series_[i]->attachAxis(volts_axis);
    }
    auto* view = new QChartView(chart, this);
    view->setObjectName("HistoryChart");
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(420, 260);
    outer->addWidget(view, 1);
    chart_view_ = view;
#endif
    // Registered before the first Refresh, so any change reported from here on queues a redraw.
    // The Refresh fills the boxes at once.
    power_.AttachDisplay(supply_, this);
    Refresh();
}

TPOWER_DISPLAY_FORM::~TPOWER_DISPLAY_FORM() {
    power_.DisplayClosed(supply_, this);
    if (supply_ >= 0 && supply_ < int(Displays().size()) && Displays()[supply_] == this) Displays()[supply_] = nullptr;
}

void TPOWER_DISPLAY_FORM::SupplyChanged() {
    // exchange returns the old flag. When a refresh is already queued, it covers this change and
    // nothing more is posted.
    if (refresh_pending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void TPOWER_DISPLAY_FORM::Refresh() {
    // Cleared before reading, so a change reported while the table is being read queues one more
    // refresh instead of being lost.
    refresh_pending_ = false;
    const SupplyTexts t = FormatSupply(power_.Supply(supply_));
    status_->setText(gui::Latin(t.status));
    ambient_->setText(gui::Latin(t.ambient));
    max_ambient_->setText(gui::Latin(t.max_ambient));
    heat_sink_->setText(gui::Latin(t.heat_sink));
    max_heat_sink_->setText(gui::Latin(t.max_heat_sink));
    for (int i = 0; i < 4; ++i) volts_[i]->setText(gui::Latin(t.volts[i]));
    RefreshChart();
}

void TPOWER_DISPLAY_FORM::RefreshChart() {
#if defined(QX_WITH_CHARTS)
    // One buffer shared by all displays, so kHistory samples are not allocated on each redraw.
    // Only Refresh, on the window thread, uses it.
    static SupplySample samples[TPOWER_CONTROL_CLASS::kHistory];
    const int n = power_.History(supply_, samples, TPOWER_CONTROL_CLASS::kHistory);
    QList<QPointF> points[6];
    for (int i = 0; i < n; ++i) {
        const double x = double(samples[i].unix_ms);
        for (int k = 0; k < 4; ++k) points[k].append({x, samples[i].volts[k]});
        points[4].append({x, samples[i].ambient});
        points[5].append({x, samples[i].heat_sink});
    }
    for (int k = 0; k < 6; ++k) series_[k]->replace(points[k]);
    // With no history the hour ends now; otherwise it ends at the newest sample. For example, a
    // last sample at 7,200,000 ms gives an axis from 3,600,000 to 7,200,000.
    const qint64 last = n ? samples[n - 1].unix_ms : QDateTime::currentMSecsSinceEpoch();
    time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(last - 3600 * 1000), QDateTime::fromMSecsSinceEpoch(last));
#endif
}

int TPOWER_DISPLAY_FORM::chart_points() const {
#if defined(QX_WITH_CHARTS)
    // Every series gets one point per sample, so the first series' count equals the number of
    // samples drawn.
    return int(series_[0]->count());
#else
    return 0;
#endif
}

TPOWER_DISPLAY_FORM* ShowPowerDisplayForm(TPOWER_CONTROL_CLASS& power, int supply) {
    if (supply < 0 || supply >= TPOWER_CONTROL_CLASS::kSupplies) return nullptr;
    TPOWER_DISPLAY_FORM*& form = Displays()[supply];
    // The dialog is made only when the slot is empty. The slot is filled through this reference,
    // not by the constructor.
    if (!form) form = new TPOWER_DISPLAY_FORM(power, supply);
    form->showNormal();
    form->raise();
    return form;
}

TPOWER_DISPLAY_FORM* PowerDisplayForm(int supply) {
    return supply >= 0 && supply < TPOWER_CONTROL_CLASS::kSupplies ? Displays()[supply] : nullptr;
}

void InstallSupervisionWindows(TREGISTRY_CLASS& registry, frame::TQXCPmainForm& form) {
    // The power control may ask from any thread: the window is made on the window thread.
    TPOWER_CONTROL_CLASS::SetDisplayOpener([](TPOWER_CONTROL_CLASS& power, int supply) {
        // Queued to the application object so that ShowPowerDisplayForm runs on the window thread.
        // The power control is captured by reference and must still exist when the queued call
        // runs.
        QMetaObject::invokeMethod(
            qApp, [&power, supply] { ShowPowerDisplayForm(power, supply); }, Qt::QueuedConnection);
    });
    // If registry.power() is not a TPOWER_CONTROL_CLASS, neither power entry is set and no display
    // is reopened.
    if (auto* power = dynamic_cast<TPOWER_CONTROL_CLASS*>(registry.power())) {
        form.debug_windows().power_debug = [power] { power->OpenDebugForm(); };
        form.debug_windows().power_display = [power] {
            for (int s = 0; s < power->installed_count(); ++s) power->ShowPowerDisplay(s);
        };
        // Displays the file asked for were requested before the opener existed.
        if (SYSTEM_CONFIG* c = form.config())
            for (int s = 0; s < power->installed_count(); ++s)
                if (c->header.power_display_open[s]) power->ShowPowerDisplay(s);
    }
    // The rack display the file left open comes back at start.
    if (registry.display_visible()) RegistryDisplayForm(registry)->Refresh();
    if (auto* rtc = dynamic_cast<TRTC_CONTROL_CLASS*>(registry.rtc()))
        form.debug_windows().rtc_debug = [rtc] { rtc->OpenDebugForm(); };
}

}  // namespace qx::supervision
