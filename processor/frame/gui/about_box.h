// The About window of the processor.
#pragma once

#include <QDialog>

#include "config/layout.h"

namespace qx::frame {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    // Reads the installation and serial number from `config` (none: empty).
    explicit AboutBox(const SYSTEM_CONFIG* config, QWidget* parent = nullptr);
};

}  // namespace qx::frame
