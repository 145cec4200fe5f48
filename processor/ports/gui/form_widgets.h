// Pieces the processor's windows share: read-only boxes and memos named for
// their control, a labelled box on a grid row, Latin-1 text, and the one
// window an object keeps for the program's life.
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <map>
#include <string_view>

namespace qx::gui {

inline QLineEdit* ReadOnlyBox(QWidget* parent, const QString& name) {
    auto* b = new QLineEdit(parent);
    b->setObjectName(name);
    b->setReadOnly(true);
    return b;
}

inline QPlainTextEdit* ReadOnlyMemo(QWidget* parent, const QString& name) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setReadOnly(true);
    return m;
}

inline QLabel* NamedLabel(QWidget* parent, const QString& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

// `label` in column 0 and a new read-only box in column 1 of `row`, which
// moves on. The grid's widget owns both.
inline QLineEdit* AddLabelledBox(QGridLayout* grid, int& row, const char* label, const QString& name) {
    QWidget* owner = grid->parentWidget();
    QLineEdit* box = ReadOnlyBox(owner, name);
    grid->addWidget(new QLabel(label, owner), row, 0);
    grid->addWidget(box, row++, 1);
    return box;
}

inline QString Latin(std::string_view s) { return QString::fromLatin1(s.data(), int(s.size())); }

// The windows of one kind, by the object they show; kept for the program's
// life (window thread only).
template <class Object, class Form>
std::map<Object*, Form*>& WindowsOf() {
    static std::map<Object*, Form*> windows;
    return windows;
}

// The window of `object`, a `Made` made on first use. Closing only hides it.
template <class Form, class Made = Form, class Object>
Form* WindowFor(Object& object) {
    Form*& form = WindowsOf<Object, Form>()[&object];
    if (!form) {
        form = new Made(object);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    return form;
}

}  // namespace qx::gui
