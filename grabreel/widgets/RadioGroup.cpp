// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QRadioButton>
#include <algorithm>

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    // Tab enters the group at its chosen item; the arrow keys move between the items.
    setFocusPolicy(Qt::TabFocus);
    // A click on the item already chosen changes nothing and reports nothing.
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        if (index == notedIndex_) return;
        notedIndex_ = index;
        setFocusProxy(button(index));
        emit clicked();
    });
}

void TRadioGroup::setItems(const QStringList& items) {
    const int keep = itemIndex();
    for (QRadioButton* b : buttons_) delete b;
    buttons_.clear();
    items_ = items;
    for (int i = 0; i < items_.size(); ++i) {
        auto* b = new QRadioButton(items_[i], this);
        group_->addButton(b, i);
        buttons_.push_back(b);
        b->show();
    }
    setItemIndex(keep);
    layoutButtons();
}

void TRadioGroup::setColumns(int columns) {
    columns_ = std::max(1, columns);
    layoutButtons();
}

int TRadioGroup::itemIndex() const {
    return group_->checkedId();
}

void TRadioGroup::setItemIndex(int index) {
    notedIndex_ = button(index) ? index : -1;
    setFocusProxy(button(std::max(index, 0)));
    if (QRadioButton* b = button(index)) {
        b->setChecked(true);
    } else if (QAbstractButton* checked = group_->checkedButton()) {
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
        // Tab enters the group at its chosen item; the arrow keys move between the items.
        setFocusPolicy(Qt::TabFocus);
    }
}

QRadioButton* TRadioGroup::button(int index) const {
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<size_t>(index)]
                                                                   : nullptr;
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    layoutButtons();
}

void TRadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) layoutButtons();
}

// Items fill the columns top to bottom. Below a line of text kept for the caption (kept also without
// one, so every group lines its items up alike), the rows share the height evenly, the remainder split
// above and below; columns share the width inside the frame.
void TRadioGroup::layoutButtons() {
    if (buttons_.empty()) return;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const RadioGroupCell cell = radioGroupCell(static_cast<int>(i), static_cast<int>(buttons_.size()),
                                                   columns_, width(), height(), fontMetrics().height());
        buttons_[i]->setGeometry(cell.left, cell.top, cell.width, cell.height);
    }
}

RadioGroupCell radioGroupCell(int index, int count, int columns, int width, int height, int lineHeight) {
    columns = std::max(1, columns);
    const int rows = std::max(1, (count + columns - 1) / columns);
    const int rowsSpace = std::max(0, height - lineHeight - 5);
    const int rowHeight = rowsSpace / rows;
    const int topMargin = lineHeight + 1 + (rowsSpace % rows) / 2;
    const int columnWidth = std::max(0, width - 10) / columns;
    return {8 + (index / rows) * columnWidth, topMargin + (index % rows) * rowHeight, columnWidth, rowHeight};
}
