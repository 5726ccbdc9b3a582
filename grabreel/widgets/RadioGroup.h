#pragma once
// TRadioGroup: a group box of radio buttons laid out in columns, one of them chosen by itemIndex.
// clicked() is emitted when the user's choice changes the index.

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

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

private:
    void layoutButtons();
    QStringList items_;
    int columns_ = 1;
    int requestedIndex_ = -1;
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};
