// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/SaveFileDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>

SaveFileDialog::SaveFileDialog(QWidget* parent) : QFileDialog(parent) {}

SaveFileDialog::~SaveFileDialog() {
    // QFileDialog's destructor saves its history, last folder and view into the user's QtProject.conf
    // through QSettings; the program keeps no folder history, so that write is sent where no file can be
    // made. Nothing else in the program uses QSettings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

QString SaveFileDialog::chosenFile() const {
    if (!typedPath_.isEmpty()) return typedPath_;
    return selectedFiles().value(0);
}

void SaveFileDialog::accept() {
    typedPath_.clear();
    // A native dialog has no name field of Qt's and returns names as typed.
    const auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = nameEdit ? nameEdit->text() : QString();
    if (!typed.contains(u'"')) {
        QFileDialog::accept();
        return;
    }

    // What Qt's dialog does with a single name: a folder is opened, the default suffix added to a name
    // without one, and an existing file replaced only when the user agrees.
    QString path = directory().absoluteFilePath(typed);
    if (QFileInfo(path).isDir()) {
        setDirectory(path);
        return;
    }
    if (!defaultSuffix().isEmpty() && !QFileInfo(path).fileName().contains(u'.'))
        path += u'.' + defaultSuffix();
    const QFileInfo file(path);
    if (file.exists() && !testOption(DontConfirmOverwrite) &&
        QMessageBox::warning(this, windowTitle(),
                             tr("%1 already exists.\nDo you want to replace it?").arg(file.fileName()),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    typedPath_ = path;
    QDialog::accept();
}
