// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The save dialog of the output-file step. Qt's own file dialog reads double quotes in the typed name
// as a list of names ("a" "b"), so `my "best" clip.avi` would come back as best.avi; this one takes
// such a name as it was typed. Nothing of it is kept: Qt's dialog would write the folders visited into the
// user's QtProject.conf when it goes.

#include <QFileDialog>
#include <QString>

class SaveFileDialog : public QFileDialog {
    Q_OBJECT

  public:
    explicit SaveFileDialog(QWidget* parent = nullptr);
    ~SaveFileDialog() override;

    // The full path of the file chosen at the last accept; empty when none was.
    QString chosenFile() const;

  public slots:
    void accept() override;

  private:
    QString typedPath_;  // the name as typed, when it held a double quote
};
