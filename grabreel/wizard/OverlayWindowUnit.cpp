#include "grabreel/wizard/OverlayWindowUnit.h"

#include "grabreel/app/MainUnit.h"

TOverlayForm::TOverlayForm(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool) {
    OverlayForm = this;
}
