// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TLabel: a one-line caption whose width follows its text (and font), so that no caption is cut off,
// however long the text set at run time. Left, top and height stay as placed.

#include <QLabel>

class TLabel : public QLabel {
    Q_OBJECT

  public:
    explicit TLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText: every caption set through a TLabel resizes it.
    void setText(const QString& text);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void fitWidthToText();
};
