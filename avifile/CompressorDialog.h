// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The compressor dialog: the list of available compressors, Configure... for the chosen one's quality
// and key-frame interval where it has them, OK and Cancel. Settings live only as long as the dialog.

#include <QDialog>
#include <vector>

#include "avifile/AVIFile.h"
#include "avifile/Compressors.h"

class QListWidget;
class QPushButton;
class QSpinBox;

namespace avifile {

class CompressorDialog : public QDialog {
    Q_OBJECT

  public:
    // Starts on the compressor of options.fccHandler when there is one, else on the first.
    CompressorDialog(QWidget* owner, const AVICOMPRESSOPTIONS& options);

    // The choice, for a confirmed dialog.
    AVICOMPRESSOPTIONS options() const;

    QListWidget* compressorList() const { return list_; }
    QPushButton* configureButton() const { return configure_; }

  private:
    struct Settings {
        uint32_t quality = 0;
        uint32_t keyFrameEvery = 0;
    };
    void selectionChanged();
    void configure();

    std::vector<CompressorInfo> compressors_;
    std::vector<Settings> settings_;
    QListWidget* list_ = nullptr;
    QPushButton* configure_ = nullptr;
};

// The dialog that Configure... opens for one compressor.
class CompressorSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    CompressorSettingsDialog(QWidget* owner, const CompressorInfo& compressor, uint32_t quality,
                             uint32_t keyFrameEvery);
    uint32_t quality() const;        // 1..10000, or 0 for the default
    uint32_t keyFrameEvery() const;  // 0 for the default

  private:
    QSpinBox* quality_ = nullptr;
    QSpinBox* keyFrames_ = nullptr;
};

}  // namespace avifile

// Modal compressor dialog over owner for the one stream of streamList; nonzero when confirmed, with
// *options[0] filled; zero when cancelled. flags are not used.
int AVISaveOptions(QWidget* owner, uint32_t flags, int streams, PAVISTREAM* streamList,
                   AVICOMPRESSOPTIONS** options);
