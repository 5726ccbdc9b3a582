// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/widgets/Label.h"

#include <QEvent>

// Resizes the caption to the width of its size hint, keeping its height, when its text is set here
// or its font or style changes.
TLabel::TLabel(QWidget* parent) : QLabel(parent) {}

void TLabel::setText(const QString& text) {
    QLabel::setText(text);
    fitWidthToText();
}

void TLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitWidthToText();
}

void TLabel::fitWidthToText() {
    resize(sizeHint().width(), height());
}
