/*
 * Builds the main window's grid of status labels and its menus, and implements the MainView calls
 * other threads use to change them. Each MainView call converts its text to a QString at once,
 * then runs the change on the window's thread, directly or queued. Menu items and the close box
 * forward to the form given by SetForm and do nothing while none is set. The About item shows
 * whatever widget SetAboutBox gave.
 */
#include "processor/frame/gui/main_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "processor/frame/main_form.h"

namespace qx::frame {

namespace {
// Converts as UTF-8 with an explicit length, so the view need not end in NUL.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// One caption per label row; a null caption makes that row's label span both columns.
constexpr std::array<const char*, kLabelCount> kCaptions = {
    "Registry", "Power", "Conversations", "Conversations total", "Last active", nullptr, "Mode file", "Trunk mode"};
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("TQXCPmainForm");
    setWindowTitle("QX Processor");
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    // Row i holds label i: with a caption it sits in column 1, otherwise it starts in column 0 and
    // spans two.
    for (int i = 0; i < kLabelCount; ++i) {
        if (kCaptions[i]) grid->addWidget(new QLabel(kCaptions[i], central), i, 0);
        labels_[i] = new QLabel(kLabelInitialTexts[i], central);
        labels_[i]->setObjectName(kLabelNames[i]);
        grid->addWidget(labels_[i], i, kCaptions[i] ? 1 : 0, 1, kCaptions[i] ? 1 : 2);
    }
    setCentralWidget(central);

    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    QMenu* file = bar->addMenu("&File");
    file->setObjectName("FileMenu");
    QAction* hide = file->addAction("&Hide");
    hide->setObjectName("Hide1");
    // Hide only minimizes the window and never reaches the form.
    connect(hide, &QAction::triggered, this, [this] { showMinimized(); });
    AddItem(file, "ExitMenu", "E&xit", [](TQXCP_MAIN_FORM& f) { f.Exit1Click(); });
    QMenu* displays = bar->addMenu("&Displays");
    displays->setObjectName("DisplaysMenu");
    AddItem(displays, "RegistryDisplayMenu", "&Registry", [](TQXCP_MAIN_FORM& f) { f.RegistryDisplayMenuClick(); });
    debug_menu_ = bar->addMenu("&Debug");
    debug_menu_->setObjectName("DebugsMenu");
    AddItem(debug_menu_, "RegistryDebugMenu", "&Registry", [](TQXCP_MAIN_FORM& f) { f.RegistryDebugMenuClick(); });
    AddItem(debug_menu_, "PowerDebugMenu", "&Power", [](TQXCP_MAIN_FORM& f) { f.PowerDebugMenuClick(); });
    AddItem(debug_menu_, "DX_DebugMenu", "&DX", [](TQXCP_MAIN_FORM& f) { f.DX_DebugMenuClick(); });
    AddItem(debug_menu_, "ConnectionDebugMenu", "&Connection", [](TQXCP_MAIN_FORM& f) { f.ConnectionDebugMenuClick(); });
    AddItem(debug_menu_, "PCCP_DebugMenu", "P&CCP", [](TQXCP_MAIN_FORM& f) { f.PCCP_DebugMenuClick(); });
    AddItem(debug_menu_, "LogMenu", "&Log", [](TQXCP_MAIN_FORM& f) { f.LogMenuClick(); });
    AddItem(debug_menu_, "PowerDisplayMenu", "&Power", [](TQXCP_MAIN_FORM& f) { f.PowerDisplayMenuClick(); });
    AddItem(debug_menu_, "PCM_DisplayMenu", "PCM &allocations", [](TQXCP_MAIN_FORM& f) { f.PCM_DisplayMenuClick(); });
    AddItem(debug_menu_, "RTC_Menu", "R&TC", [](TQXCP_MAIN_FORM& f) { f.RTC_MenuClick(); });
    QMenu* about = bar->addMenu("&About");
    about->setObjectName("AboutMenuTop");
    QAction* about_item = about->addAction("&About");
    about_item->setObjectName("AboutMenu");
    connect(about_item, &QAction::triggered, this, [this] {
        if (about_) about_->show();
    });
}

// Each item stores a plain function pointer called on the form. form_ is checked at click time, so
// items made before SetForm work once it is called and go quiet after SetForm(nullptr).
QAction* MainWindow::AddItem(QMenu* menu, const char* name, const char* text, void (*click)(TQXCP_MAIN_FORM&)) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, click] {
        if (form_) click(*form_);
    });
    return a;
}

template <class F>
void MainWindow::OnGuiThread(F&& f) {
    // On the window's thread the change happens before returning; from any other thread it is
    // queued and happens later.
    if (QThread::currentThread() == thread()) f();
    else QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

void MainWindow::SetLabel(Label label, std::string_view text) {
    // The text is copied into the closure as a QString before queuing, so the caller's string_view
    // may end as soon as this returns.
    OnGuiThread([this, label, t = Q(text)] { labels_[static_cast<int>(label)]->setText(t); });
}

void MainWindow::SetCaption(std::string_view caption) {
    OnGuiThread([this, t = Q(caption)] { setWindowTitle(t); });
}

void MainWindow::SetDebugMenuVisible(bool visible) {
    OnGuiThread([this, visible] { debug_menu_->menuAction()->setVisible(visible); });
}

void MainWindow::ShowMessage(std::string_view text, std::string_view caption) {
    // A parentless modal critical box; when run on the window's thread it blocks until dismissed.
    OnGuiThread([t = Q(text), c = Q(caption)] { QMessageBox::critical(nullptr, c, t, QMessageBox::Ok); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close box closes the processor like File > Exit without the stop notice.
    if (form_ && !form_->closing()) form_->Close(kExitOk);
    // The event is always accepted, so the window closes whether or not the form was already
    // closing.
    event->accept();
}

}  // namespace qx::frame
