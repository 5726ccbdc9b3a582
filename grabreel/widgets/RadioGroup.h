// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TRadioGroup: a group box of radio buttons laid out in columns, one of them chosen by itemIndex.
// clicked() is emitted when the user's choice changes the index.

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

// Where item index of count items goes in a group of the given size, with the height of a line of
// its text: columns fill top to bottom, left to right.
struct RadioGroupCell {
    int left, top, width, height;
    bool operator==(const RadioGroupCell&) const = default;
};
RadioGroupCell radioGroupCell(int index, int count, int columns, int width, int height, int lineHeight);

class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int columns READ columns WRITE setColumns)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)

  public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList items() const { return items_; }
    void setItems(const QStringList& items);
    int columns() const { return columns_; }
    void setColumns(int columns);
    int itemIndex() const;
    void setItemIndex(int index);
    QRadioButton* button(int index) const;

  signals:
    void clicked();  // OnClick

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void layoutButtons();
    QStringList items_;
    int columns_ = 1;
    int notedIndex_ = -1;  // the choice last reported or set
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};
