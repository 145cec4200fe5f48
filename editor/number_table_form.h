// The directory: every numbered record of the open file in a grid, with its
// filter window, the settings copy window and the service selector.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "editor/directory.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QTableWidget;
class QTimer;

namespace qx::editor {

class TMAIN_FORM;
class TNUMBER_TABLE_FORM;

// It keeps a reference to the directory form given to its constructor, so that form must outlive
// this dialog.
class TDIRECRY_FILTER_FORM : public QDialog {
    Q_OBJECT
public:
    explicit TDIRECRY_FILTER_FORM(TNUMBER_TABLE_FORM& directory);

    DirectoryFilter Filter() const;
    // These hand out mutable references, so callers change the group sets in place rather than
    // through a setter.
    GroupSet& a_set() noexcept { return a_set_; }
    GroupSet& b_set() noexcept { return b_set_; }
    void SetShowMode(ShowMode mode);
    void SetTypeFilter(const QString& type_name);
    void TickA();
    void TickB();

public slots:
    void Changed();
    void NoFilterClick();
    void EditAClick();
    void EditBClick();

protected:
    // Per Qt's rules, returning true from eventFilter stops the watched object from receiving the
    // event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TNUMBER_TABLE_FORM& directory_;
    QRadioButton *show_all_, *physical_only_, *virtuals_only_, *mode_includes_;
    QCheckBox *range_box_, *description_box_enable_, *longer_16_, *type_box_, *a_box_, *b_box_;
    QLineEdit *from_, *to_, *description_;
    QComboBox* type_combo_;
    GroupSet a_set_{}, b_set_{};
    // QPointer becomes null when its widget is destroyed, so a closed group window shows up as
    // null instead of leaving a dangling pointer.
    QPointer<QWidget> a_window_, b_window_;
    bool quiet_ = false;
};

// Like the filter dialog, it holds a reference to the directory form, which must outlive it.
class TEXT_COPY_FORM : public QDialog {
    Q_OBJECT
public:
    explicit TEXT_COPY_FORM(TNUMBER_TABLE_FORM& directory);
    void SetTemplate(int record, bool hv935);
    int template_record() const noexcept { return template_; }
    CopyOptions Options() const;

public slots:
    void OkClick();

private:
    TNUMBER_TABLE_FORM& directory_;
    QCheckBox *description_, *call_number_, *groups_, *other_, *confirm_;
    // The value stays -1 until SetTemplate names a record, and template_record() reports it
    // unchanged.
    int template_ = -1;
    bool hv935_ = false;
};

class TSYSTEM_CALL_SELECTOR_FORM : public QDialog {
    Q_OBJECT
public:
    explicit TSYSTEM_CALL_SELECTOR_FORM(TMAIN_FORM& main);
};

// The main form and configuration are held by reference and must outlive this widget, while the
// Directory model is owned by value and dies with it.
class TNUMBER_TABLE_FORM : public QWidget {
    Q_OBJECT
public:
    TNUMBER_TABLE_FORM(TMAIN_FORM& main, SYSTEM_CONFIG& config);
    ~TNUMBER_TABLE_FORM() override;

    Directory& model() noexcept { return model_; }
    TMAIN_FORM& main() noexcept { return main_; }
    TDIRECRY_FILTER_FORM* filter_form() const noexcept { return filter_; }
    TEXT_COPY_FORM* copy_form() const noexcept { return copy_; }
    QTableWidget* grid() const noexcept { return grid_; }

    // Rebuilds the list in the remembered order and fills the grid.
    void ReloadKeepingOrder();
    void FillGrid();
    // The record of the selected grid row, or -1.
    int SelectedRecord() const;
    void SelectRecord(int record);
    // One edit of a cell, as typed.
    void CellTextEdited(int row, int column, const QString& text);
    QString StoredCellText(int row, int column) const;
    bool AddService(int type);
    QSize sizeHint() const override;

public slots:
    void ApplyReloadClick();
    void SortbycallnumberClick();
    void SortbytextClick();
    void PropertiesMenuClick();
    void ServiceGroupsMenuClick();
    void AddvirtualClick();
    void DeletevirtualMenuClick();
    void DirectoryFilterMenuClick();
    void WillConnectMenuClick();
    void CanConnectToMenuClick();
    void IncludedInMdeFileFilterClick();
    void ASCIIexportClick();
    void ExtCopyClick();
    void HV935copyClick();
    void RefreshTimerTick();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // It takes the same hv935 flag that TEXT_COPY_FORM::SetTemplate records.
    void CopyClick(bool hv935);
    void UpdateHeading();

    TMAIN_FORM& main_;
    SYSTEM_CONFIG& config_;
    Directory model_;
    QLabel* heading_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QMenu* popup_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    // Both pointers start null, so filter_form() and copy_form() can return nullptr and callers
    // must check before use.
    TDIRECRY_FILTER_FORM* filter_ = nullptr;
    TEXT_COPY_FORM* copy_ = nullptr;
    // The value -1 means no record, matching SelectedRecord's convention.
    int remembered_record_ = -1;
    int group_record_ = -1;  // the row whose group windows are open
    bool filling_ = false;
};

}  // namespace qx::editor
