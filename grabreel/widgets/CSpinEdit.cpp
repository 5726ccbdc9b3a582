// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/widgets/CSpinEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <algorithm>

// Keeps the number only as the line edit's text: reading parses it, and setting or stepping writes
// it back clamped. Each change of that text, from whichever path, reaches changed() through the
// one connection made here.
TCSpinEdit::TCSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setFocusPolicy(Qt::StrongFocus);  // TabStop on
    lineEdit()->setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, &TCSpinEdit::changed);
}

int TCSpinEdit::clamp(int v) const {
    if (minValue_ == maxValue_) return v;
    // The limits are put in order first, because std::clamp is undefined when the lower one is
    // greater.
    return std::clamp(v, std::min(minValue_, maxValue_), std::max(minValue_, maxValue_));
}

QString TCSpinEdit::text() const {
    return lineEdit()->text();
}
void TCSpinEdit::setText(const QString& text) {
    lineEdit()->setText(text);
}

int TCSpinEdit::value() {
    bool ok = false;
    const int v = lineEdit()->text().trimmed().toInt(&ok);
    if (ok) return v;
    lineEdit()->setText(QString::number(minValue_));
    return minValue_;
}

void TCSpinEdit::setValue(int v) {
    const QString text = QString::number(clamp(v));
    // Equal text is not set again, which would move the cursor and drop the selection.
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void TCSpinEdit::stepBy(int steps) {
    // Unreadable text counts as minValue: with a range of 1 to 10, one step up from "abc" shows 1,
    // then 2.
    setValue(value() + steps);
}

QAbstractSpinBox::StepEnabled TCSpinEdit::stepEnabled() const {
    return isEnabled() ? (StepUpEnabled | StepDownEnabled) : StepNone;
}

// Any text may be typed; reading decides what it means.
QValidator::State TCSpinEdit::validate(QString&, int&) const {
    return QValidator::Acceptable;
}
void TCSpinEdit::fixup(QString&) const {}

void TCSpinEdit::focusOutEvent(QFocusEvent* event) {
    const int v = value();
    // Text within the range stays as typed, so "007" is not rewritten to "7".
    if (v != clamp(v)) setValue(v);
    QAbstractSpinBox::focusOutEvent(event);
}

// Passed on to the parent, as over any control that does not scroll.
void TCSpinEdit::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void TCSpinEdit::keyPressEvent(QKeyEvent* event) {
    // The base class would step by ten on these keys.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        event->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}
