#pragma once
// TOverlayForm: the translucent, blinking window that previews the capture region.

#include <QWidget>

class TOverlayForm : public QWidget {
    Q_OBJECT

public:
    // Stores itself in OverlayForm; created hidden.
    explicit TOverlayForm(QWidget* parent = nullptr);
};
