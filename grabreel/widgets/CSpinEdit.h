// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TCSpinEdit: an integer field with up and down buttons.
//   - setValue clamps into [minValue, maxValue] (no clamp when the two are equal) and shows the text;
//   - value() parses the text without clamping; text that is not an integer is set to minValue,
//     and minValue is what is read;
//   - losing the focus clamps a value that lies outside the range;
//   - every change of the text, typed, stepped or set, emits changed();
//   - the value changes only by typing, the buttons (and the arrow keys) or setValue: the mouse wheel
//     and PageUp/PageDown leave it alone.

#include <QAbstractSpinBox>

class TCSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(int minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int value READ value WRITE setValue)

  public:
    explicit TCSpinEdit(QWidget* parent = nullptr);

    int minValue() const { return minValue_; }
    int maxValue() const { return maxValue_; }
    void setMinValue(int v) { minValue_ = v; }
    void setMaxValue(int v) { maxValue_ = v; }

    // The field's text, as typed (Text).
    QString text() const;
    void setText(const QString& text);

    int value();
    void setValue(int v);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

  signals:
    void changed();  // OnChange

  protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int clamp(int v) const;
    int minValue_ = 0;
    int maxValue_ = 0;
};
