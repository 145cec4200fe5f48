/*
 * Runs the editor's main window. It builds the menus and the menu-less command actions, hands file
 * commands to the ConfigSession, and puts child windows into a QMdiArea work area. Each child
 * window is held in a QPointer slot of ChildWindows, so a closed window reads as null and the next
 * request builds a new one. Item, group and editor windows come from factory functions, and
 * without a factory the request is only recorded. The session calls back through hooks to close
 * all children, set the caption, refresh the recent-file items and pause, while a one-second timer
 * lets it follow a replaced file.
 */
#include "editor/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "config/operations.h"
#include "editor/board_forms.h"
#include "editor/item_form.h"
#include "editor/number_table_form.h"
#include "editor/rack_editor_form.h"

namespace qx::editor {

namespace {
// Configuration texts are single bytes; file paths are UTF-8.
QString Q(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
QString Path(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

// The widget itself goes at the next turn of the event loop.
void CloseChildWindow(QPointer<QWidget>& slot) {
    // The slot is read and cleared before anything is closed. The slot is therefore already empty
    // while the close runs, and a request made in the meantime builds a new window.
    QWidget* w = slot;
    slot = nullptr;
    if (!w) return;
    // Widgets placed by AddChild sit in a QMdiSubWindow frame whose WA_DeleteOnClose removes frame
    // and widget together. Tool dialogs without such a frame are closed directly.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
        frame->close();
    else
        w->close();
}

QPointer<QWidget>* ChildWindows::ItemSlot(int record) {
    // Port records map straight onto port_windows. Service records follow them, so record
    // kPortRecords + 2 gives service_windows[2]. A negative record or one past both ranges has no
    // slot.
    if (record >= 0 && record < kPortRecords) return &port_windows[record];
    if (record >= kPortRecords && record < kPortRecords + kVirtualRecords)
        return &service_windows[record - kPortRecords];
    return nullptr;
}

void ChildWindows::CloseGroupWindows() {
    // Each slot is emptied by CloseChildWindow before the vector is cleared, so no frame is left
    // open behind a forgotten pointer.
    for (auto& w : group_windows) CloseChildWindow(w);
    group_windows.clear();
}

void ChildWindows::CloseAll() {
    // Item and board windows close first, then group windows, then the single windows and the
    // selector dialog.
    for (auto& w : port_windows) CloseChildWindow(w);
    for (auto& w : service_windows) CloseChildWindow(w);
    for (auto& w : board_windows) CloseChildWindow(w);
    CloseGroupWindows();
    for (QPointer<QWidget>* w : {&rack_editor, &classic_editor, &directory, &preferences, &about, &service_groups,
                                 &selector})
        CloseChildWindow(*w);
}

TMAIN_FORM::TMAIN_FORM(EditorEnvironment env, QWidget* parent)
    : QMainWindow(parent), env_(std::move(env)), session_(*env_.dialogs, env_.setting) {
    setObjectName(QStringLiteral("MAIN_FORM"));
    setWindowTitle(kDesignCaption);
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName(QStringLiteral("MdiArea"));
    setCentralWidget(mdi_);
    resize(980, 680);
    BuildMenus();

    // The session reaches the window only through these hooks: closing every child, showing a
    // UTF-8 caption, refreshing the recent-file items and pausing.
    session_.hooks.close_children = [this] { children_.CloseAll(); };
    session_.hooks.set_caption = [this](const std::string& text) { setWindowTitle(Path(text)); };
    session_.hooks.recent_changed = [this] { RefreshRecentItems(); };
    session_.hooks.wait = [this](int ms) { Wait(ms); };
    InstallItemWindows(*this);
    InstallRackWindows(*this);

    // Once a second the session is asked whether the file on disk was replaced and is now
    // followed.
    auto* follow = new QTimer(this);
    follow->setObjectName(QStringLiteral("FollowTimer"));
    connect(follow, &QTimer::timeout, this, &TMAIN_FORM::FollowTimerTick);
    follow->start(1000);
}

void TMAIN_FORM::FollowTimerTick() {
    // Only after a followed replacement are the board windows and an open directory loaded again
    // from the new data.
    if (!session_.FollowReplacedFile()) return;
    ReloadBoardWindows();
    if (auto* d = directory()) d->ApplyReloadClick();
}

TMAIN_FORM::~TMAIN_FORM() {
    // Set first so that closeEvent, if it still arrives, does not close the configuration and
    // preferences again.
    closing_ = true;
    children_.CloseAll();
}

void TMAIN_FORM::Wait(int ms) {
    if (env_.wait) {
        env_.wait(ms);
        return;
    }
    // User input is held back during the pause, so a click cannot start another command while the
    // file is closed.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(ms);
}

void TMAIN_FORM::BuildMenus() {
    // A null menu makes a menu-less action added to the window itself, so its trigger still
    // reaches the slot.
    auto add = [this](QMenu* menu, const char* name, const QString& text, void (TMAIN_FORM::*slot)()) {
        QAction* a = menu ? menu->addAction(text) : new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!menu) addAction(a);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    add(file, "Open1", QStringLiteral("&Open"), &TMAIN_FORM::OpenFileClick);
    add(file, "Save1", QStringLiteral("&Save"), &TMAIN_FORM::SaveFileClick);
    add(file, "SaveAs1", QStringLiteral("Save &As"), &TMAIN_FORM::SaveFileAsClick);
    add(file, "MakeNewFile", QStringLiteral("Export \"_new\" file"), &TMAIN_FORM::MakeNewFileClick);
    file->addSeparator();
    add(file, "Exit1", QStringLiteral("E&xit"), &TMAIN_FORM::Exit1Click);
    file->addSeparator();
    // One hidden action per recent file, all sharing File0Click. Each carries its index in data(),
    // and RefreshRecentItems later fills in its text and shows it.
    for (int k = 0; k < kRecentFiles; ++k) {
        QAction* a = add(file, "", QString(), &TMAIN_FORM::File0Click);
        a->setObjectName(QStringLiteral("File%1").arg(k));
        a->setData(k);
        a->setVisible(false);
        file_items_[k] = a;
    }

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("Edit1"));
    add(edit, "AddSystemCall", QStringLiteral("Add s&ystem call"), &TMAIN_FORM::ShowSystemCallSelector);
    add(edit, "Directory1", QStringLiteral("&Directory"), &TMAIN_FORM::OpenDirectory);
    add(edit, "Servicegroups", QStringLiteral("&Service groups"), &TMAIN_FORM::ServicegroupsClick);
    add(edit, "RackEditor", QStringLiteral("19'' &rack editor"), &TMAIN_FORM::RackEditorClick);
    add(edit, "ClassicEditor", QStringLiteral("&Classic editor"), &TMAIN_FORM::ClassicEditorClick);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools1"));
    add(tools, "Preferences1", QStringLiteral("&Preferences"), &TMAIN_FORM::PreferencesClick);
    add(tools, "RenumberExtensions", QStringLiteral("&Renumber extensions"), &TMAIN_FORM::RenumberClick);
    // Hidden from the start, so the command exists without appearing in the Tools menu.
    to_hv935_ = add(tools, "ToHV935Menu", QStringLiteral("Change all extension to HV935"),
                    &TMAIN_FORM::ToHV935MenuClick);
    to_hv935_->setVisible(false);
    add(tools, "ResetEditMenu", QStringLiteral("&Clear file"), &TMAIN_FORM::ResetEditMenuClick);

    QMenu* about = menuBar()->addMenu(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("About2"));
    add(about, "About1", QStringLiteral("&About"), &TMAIN_FORM::About1Click);

    // Commands without a menu item.
    add(nullptr, "QXprocessstop", QStringLiteral("Stop QXproces"), &TMAIN_FORM::QXprocessstopClick);
    add(nullptr, "Cancelallwakeups", QStringLiteral("Cancel all wake-ups"), &TMAIN_FORM::CancelallwakeupsMenuClick);

    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu1"));
    add(popup, "PopupOpen", QStringLiteral("Open"), &TMAIN_FORM::OpenFileClick);
    add(popup, "PopupSave", QStringLiteral("Save"), &TMAIN_FORM::SaveFileClick);
    add(popup, "PopupSaveAs", QStringLiteral("Save As"), &TMAIN_FORM::SaveFileAsClick);
    add(popup, "PopupServicegroups", QStringLiteral("Service groups"), &TMAIN_FORM::ServicegroupsClick);
    add(popup, "ViewPhysical", QStringLiteral("View Physical"), &TMAIN_FORM::RackEditorClick);
    add(popup, "ViewDirectory", QStringLiteral("View Directory"), &TMAIN_FORM::OpenDirectory);
    // Added without a slot, so choosing it does nothing here.
    popup->addAction(QStringLiteral("Password"))->setObjectName(QStringLiteral("Password1"));
    add(popup, "PopupPreferences", QStringLiteral("Preferences"), &TMAIN_FORM::PreferencesClick);
    // The popup opens at the clicked point, mapped from work-area coordinates to the screen.
    mdi_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mdi_, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint& at) { popup->popup(mdi_->mapToGlobal(at)); });
}

void TMAIN_FORM::RefreshRecentItems() {
    for (int k = 0; k < kRecentFiles; ++k) {
        // An empty path hides its item, so only the filled recent entries show.
        std::string path = session_.preferences().Recent(k);
        file_items_[k]->setText(Path(path));
        file_items_[k]->setVisible(!path.empty());
    }
}

// Any StartResult other than Opened counts as "end the program".
bool TMAIN_FORM::Start() { return session_.Start(env_.preferences_path) == ConfigSession::StartResult::Opened; }

TNUMBER_TABLE_FORM* TMAIN_FORM::directory() const {
    // Null once the directory window is closed, because the QPointer clears itself and
    // qobject_cast passes null through.
    return qobject_cast<TNUMBER_TABLE_FORM*>(children_.directory.data());
}

void TMAIN_FORM::AddChild(QWidget* w) {
    QMdiSubWindow* frame = mdi_->addSubWindow(w);
    // The frame deletes itself with its widget on close, which is what empties the QPointer slots.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->show();
}

void TMAIN_FORM::OpenDirectory() {
    // Needs an open file, because the directory works on session_.config().
    if (!session_.is_open()) return;
    if (auto* d = directory()) {
        mdi_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(d->parentWidget()));
        return;
    }
    // The first call builds the window; later calls only bring the existing frame to the front.
    auto* d = new TNUMBER_TABLE_FORM(*this, session_.config());
    children_.directory = d;
    AddChild(d);
    // The frame is sized to the directory's sizeHint, which fits the three columns and about
    // twenty rows.
    if (auto* frame = qobject_cast<QMdiSubWindow*>(d->parentWidget())) frame->resize(frame->sizeHint());
    // A mode file opens with the directory filtered to records included in mode changes.
    if (session_.config().header.is_mode_file) d->IncludedInMdeFileFilterClick();
}

void TMAIN_FORM::OpenItemWindow(int record) {
    QPointer<QWidget>* slot = children_.ItemSlot(record);
    if (!slot) return;
    // An existing window is brought forward without being recorded again in item_requests.
    if (*slot) {
        if (auto* frame = qobject_cast<QMdiSubWindow*>((*slot)->parentWidget())) mdi_->setActiveSubWindow(frame);
        (*slot)->raise();
        return;
    }
    // The request is recorded before the factory is checked, so it is kept even when no factory is
    // installed.
    children_.item_requests.push_back(record);
    if (!children_.make_item_window) return;
    if (QWidget* w = children_.make_item_window(record)) {
        *slot = w;
        AddChild(w);
    }
}

void TMAIN_FORM::CloseItemWindow(int record) {
    if (QPointer<QWidget>* slot = children_.ItemSlot(record)) CloseChildWindow(*slot);
}

void TMAIN_FORM::ReloadBoardWindows() {
    for (auto& w : children_.board_windows)
        if (auto* b = qobject_cast<TBOARD_FORM*>(w.data())) b->Load();
}

void TMAIN_FORM::OpenGroupWindows(int record, int category) {
    // Only one record's group windows are open at a time. Earlier ones, including filter set
    // windows, close before the new request.
    children_.CloseGroupWindows();
    children_.group_requests.push_back(record);
    // Category 0 still records the request but opens no windows.
    if (!children_.make_group_windows || category == 0) return;
    for (QWidget* w : children_.make_group_windows(record, category)) {
        children_.group_windows.emplace_back(w);
        AddChild(w);
    }
}

QWidget* TMAIN_FORM::OpenGroupSetWindow(GroupSet& set, const QString& title) {
    if (!children_.make_group_set_window) return nullptr;
    QWidget* w = children_.make_group_set_window(set, title);
    if (w) {
        // Kept among the group windows, so CloseGroupWindows also closes a filter's set window.
        children_.group_windows.emplace_back(w);
        AddChild(w);
    }
    return w;
}

void TMAIN_FORM::ShowSystemCallSelector() {
    if (!session_.is_open()) return;
    // The selector is a tool dialog that deletes itself on close, so the QPointer then reads null
    // and the next call makes a new one. It is not put into the work area.
    if (!children_.selector) {
        auto* s = new TSYSTEM_CALL_SELECTOR_FORM(*this);
        children_.selector = s;
    }
    children_.selector->show();
    children_.selector->raise();
}

bool TMAIN_FORM::AddService(int type) {
    if (!session_.is_open()) return false;
    // With the directory open, the service is added through it so the grid and selection update.
    // Without it, a temporary Directory over the same config does the work.
    if (auto* d = directory()) return d->AddService(type);
    Directory model(session_.config());
    auto result = model.AddService(type);
    if (result == Directory::AddResult::TooMany) dialogs().Message("  Too many virtuals  ", "   ERROR    ");
    return result == Directory::AddResult::Added;
}

void TMAIN_FORM::OpenSingle(QPointer<QWidget>& slot, const std::function<QWidget*()>& make) {
    if (!session_.is_open()) return;
    // A still-open window is only raised; otherwise the factory, if any, builds one and it joins
    // the work area.
    if (slot) {
        slot->raise();
        return;
    }
    if (!make) return;
    if (QWidget* w = make()) {
        slot = w;
        AddChild(w);
    }
}

void TMAIN_FORM::AfterFileCommand(bool open) {
    // The session commands return true when a file is open afterwards, and the directory is then
    // opened or brought to the front.
    if (open) OpenDirectory();
}

void TMAIN_FORM::OpenFileClick() { AfterFileCommand(session_.OpenFile()); }
void TMAIN_FORM::SaveFileClick() { AfterFileCommand(session_.SaveFile()); }
void TMAIN_FORM::SaveFileAsClick() { AfterFileCommand(session_.SaveFileAs()); }
void TMAIN_FORM::MakeNewFileClick() { AfterFileCommand(session_.MakeNewFile()); }

void TMAIN_FORM::File0Click() {
    auto* a = qobject_cast<QAction*>(sender());
    if (!a) return;
    // The index stored in the sender action's data picks the recent entry.
    session_.OpenRecent(a->data().toInt());
}

void TMAIN_FORM::Exit1Click() {
    session_.Exit();
    // close() runs closeEvent, which closes the configuration and preferences.
    close();
}

void TMAIN_FORM::ResetEditMenuClick() { AfterFileCommand(session_.ClearFile()); }

void TMAIN_FORM::ToHV935MenuClick() {
    std::vector<int> changed;
    // Nothing is closed or reloaded when the session makes no change.
    if (!session_.ChangeAllToHV935(&changed)) return;
    // An extension's window does not fit a digital telephone.
    for (int record : changed) CloseItemWindow(record);
    ReloadBoardWindows();
    if (auto* d = directory()) d->ApplyReloadClick();
}

void TMAIN_FORM::QXprocessstopClick() { session_.StopProcessor(); }
void TMAIN_FORM::CancelallwakeupsMenuClick() { session_.CancelAllWakeups(); }
void TMAIN_FORM::ServicegroupsClick() { OpenSingle(children_.service_groups, children_.make_service_groups); }
void TMAIN_FORM::RackEditorClick() { OpenSingle(children_.rack_editor, children_.make_rack_editor); }
void TMAIN_FORM::ClassicEditorClick() { OpenSingle(children_.classic_editor, children_.make_classic_editor); }
void TMAIN_FORM::PreferencesClick() { OpenSingle(children_.preferences, children_.make_preferences); }

void TMAIN_FORM::RenumberClick() {
    // Runs only with an open file and an installed handler.
    if (session_.is_open() && children_.renumber_extensions) children_.renumber_extensions();
}

void TMAIN_FORM::About1Click() {
    // Only one About box exists; a later click raises it.
    if (children_.about) {
        children_.about->raise();
        return;
    }
    auto* box = new QDialog(this);
    box->setObjectName(QStringLiteral("AboutBox"));
    box->setWindowTitle(QStringLiteral("About"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(box);
    auto label = [&](const char* name, const QString& text) {
        auto* l = new QLabel(text, box);
        l->setObjectName(QString::fromLatin1(name));
        layout->addWidget(l);
        return l;
    };
    QFont big = box->font();
    // The product name is drawn 1.4 times the dialog's font size, in bold.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    label("ProductName", QStringLiteral("QX5000"))->setFont(big);
    label("ProductLine",
          QStringLiteral("Configuration for system running %1").arg(QLatin1String(PlatformName(env_.setting))));
    label("Version", QStringLiteral("Version: %1").arg(QLatin1String(kEditorVersion)));
    label("FileSystem", QStringLiteral("File system: %1").arg(QLatin1String(kCurrentVersion)));
    // Installation id and serial number come from the open file's header, so they are left out
    // when no file is open.
    if (session_.is_open()) {
        const SystemHeader& h = session_.config().header;
        label("InstallationId", Q(h.installation_id.view()));
        label("SerialNumber", Q(h.serial_number.view()));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::close);
    layout->addWidget(buttons);
    children_.about = box;
    box->show();
}

void TMAIN_FORM::closeEvent(QCloseEvent* event) {
    // closing_ makes the shutdown run once, whether it comes from Exit, the window's close button
    // or the destructor's flag.
    if (!closing_) {
        closing_ = true;
        session_.CloseConfiguration("Configuration terminating - please wait");
        session_.preferences().Close();
    }
    // The close is always accepted; nothing here can keep the window open.
    event->accept();
}

void TMAIN_FORM::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A file opened in Start before the window was shown gets its directory on the first show.
    if (session_.is_open() && !directory()) OpenDirectory();
}

}  // namespace qx::editor
