// The preferences window (the header's system-wide settings, each written
// into the open file as it changes) and the renumber dialog.
#pragma once

#include <QDialog>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qx::editor {

class TMAIN_FORM;

class TSYSTEM_PARAMETER_EDITOR_FORM : public QWidget {
    Q_OBJECT
public:
    explicit TSYSTEM_PARAMETER_EDITOR_FORM(TMAIN_FORM& main);
    // Shows every field of the open file.
    void Load();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowModeFile();
    template <class Write>
    void Store(Write write);

    TMAIN_FORM& main_;
    QLineEdit *installation_, *serial_, *last_number_;
    QComboBox *com_, *debug_level_;
    QCheckBox *watchdog_, *ext_alarm_, *pccp_v2_, *mode_file_, *limit_16_;
    QLabel* mode_number_;
    QPushButton* mode_reset_;
    QRadioButton *day_, *night_, *os_, *rtc_;
    bool loading_ = false;
};

class TRENUMBER_FORM : public QDialog {
    Q_OBJECT
public:
    explicit TRENUMBER_FORM(QWidget* parent = nullptr);
    QString FirstNumber() const;

private:
    QLineEdit* first_;
};

// Asks for the first number and renumbers the extensions of the open file.
void RenumberMenuClick(TMAIN_FORM& main);

}  // namespace qx::editor
