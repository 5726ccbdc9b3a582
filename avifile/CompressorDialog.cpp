// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/CompressorDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace avifile {

// Lets the user pick a video compressor and adjust its settings, and turns the choice into an
// AVICOMPRESSOPTIONS. The list rows, compressors_ and settings_ share one index, so the current
// row finds both the compressor and its settings. Configure... opens a second dialog on the row's
// settings and stores them back when it is confirmed. AVISaveOptions runs the whole exchange and
// reads options() only after OK.
CompressorDialog::CompressorDialog(QWidget* owner, const AVICOMPRESSOPTIONS& options)
    : QDialog(owner), compressors_(availableCompressors()), settings_(compressors_.size()) {
    setObjectName(QStringLiteral("CompressorDialog"));
    setWindowTitle(QStringLiteral("Video Compression"));
    setModal(true);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("CompressorList"));
    int current = 0;
    for (size_t i = 0; i < compressors_.size(); ++i) {
        list_->addItem(QString::fromUtf8(compressors_[i].name));
        if (compressors_[i].fourcc == options.fccHandler) {
            current = static_cast<int>(i);
            // Only the matching row takes over the given values; the others keep 0, the default.
            settings_[i] = {options.dwQuality, options.dwKeyFrameEvery};
        }
    }

    configure_ = new QPushButton(QStringLiteral("Configure..."), this);
    configure_->setObjectName(QStringLiteral("ConfigureBtn"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The action role triggers neither accepted nor rejected, so Configure... leaves this dialog
    // open.
    buttons->addButton(configure_, QDialogButtonBox::ActionRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Compressor:"), this));
    layout->addWidget(list_);
    layout->addWidget(buttons);

    connect(list_, &QListWidget::currentRowChanged, this, &CompressorDialog::selectionChanged);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(configure_, &QPushButton::clicked, this, &CompressorDialog::configure);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    list_->setCurrentRow(current);
    // With an empty list the row stays -1 and no change is signalled, so the button is set here
    // directly.
    selectionChanged();
}

void CompressorDialog::selectionChanged() {
    const int row = list_->currentRow();
    // The row test comes first because -1, no selection, must not become an index.
    const bool configurable = row >= 0 && (compressors_[static_cast<size_t>(row)].hasQuality ||
                                           compressors_[static_cast<size_t>(row)].hasKeyFrames);
    configure_->setEnabled(configurable);
}

void CompressorDialog::configure() {
    const int row = list_->currentRow();
    if (row < 0) return;
    const auto at = static_cast<size_t>(row);
    CompressorSettingsDialog dialog(this, compressors_[at], settings_[at].quality,
                                    settings_[at].keyFrameEvery);
    // The settings dialog works on copies, so Cancel leaves the row's settings as they were.
    if (dialog.exec() == QDialog::Accepted) settings_[at] = {dialog.quality(), dialog.keyFrameEvery()};
}

AVICOMPRESSOPTIONS CompressorDialog::options() const {
    AVICOMPRESSOPTIONS chosen{};
    const int row = list_->currentRow();
    // Without a selection the result stays all zero, AVICOMPRESSF_VALID included.
    if (row < 0) return chosen;
    const auto at = static_cast<size_t>(row);
    chosen.fccType = streamtypeVIDEO;
    chosen.fccHandler = compressors_[at].fourcc;
    chosen.dwQuality = settings_[at].quality;
    chosen.dwKeyFrameEvery = settings_[at].keyFrameEvery;
    // An interval of 0 leaves the key-frame flag out, so the default is not taken for a request.
    chosen.dwFlags = AVICOMPRESSF_VALID | (chosen.dwKeyFrameEvery ? AVICOMPRESSF_KEYFRAMES : 0);
    return chosen;
}

CompressorSettingsDialog::CompressorSettingsDialog(QWidget* owner, const CompressorInfo& compressor,
                                                   uint32_t quality, uint32_t keyFrameEvery)
    : QDialog(owner) {
    setObjectName(QStringLiteral("CompressorSettingsDialog"));
    setWindowTitle(QString::fromUtf8(compressor.name));
    setModal(true);
    auto* form = new QFormLayout(this);
    // A field is built only where the compressor has the setting; otherwise its pointer stays null
    // and the getter returns 0.
    if (compressor.hasQuality) {
        // Shown in percent; 0 leaves the compressor's own default.
        quality_ = new QSpinBox(this);
        quality_->setObjectName(QStringLiteral("QualitySpin"));
        quality_->setRange(0, 100);
        quality_->setSpecialValueText(QStringLiteral("Default"));
        quality_->setSuffix(QStringLiteral(" %"));
        // Rounds hundredths to the nearest percent: 7549 shows 75 and 7550 shows 76, while 1 to 49
        // show as Default. The range caps anything above 100.
        quality_->setValue(static_cast<int>((quality + 50) / 100));
        form->addRow(QStringLiteral("Quality:"), quality_);
    }
    if (compressor.hasKeyFrames) {
        keyFrames_ = new QSpinBox(this);
        keyFrames_->setObjectName(QStringLiteral("KeyFrameSpin"));
        // Set before the value, because a spin box clamps to its current range, which ends at 99
        // by default.
        keyFrames_->setRange(0, 100000);
        keyFrames_->setSpecialValueText(QStringLiteral("Default"));
        keyFrames_->setSuffix(QStringLiteral(" frames"));
        keyFrames_->setValue(static_cast<int>(keyFrameEvery));
        form->addRow(QStringLiteral("Key frame every:"), keyFrames_);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

uint32_t CompressorSettingsDialog::quality() const {
    // Back to the 0 to 10000 scale: 75 % gives 7500, and Default gives 0.
    return quality_ ? static_cast<uint32_t>(quality_->value()) * 100 : 0;
}

uint32_t CompressorSettingsDialog::keyFrameEvery() const {
    return keyFrames_ ? static_cast<uint32_t>(keyFrames_->value()) : 0;
}

}  // namespace avifile

int AVISaveOptions(QWidget* owner, uint32_t, int streams, PAVISTREAM* streamList,
                   AVICOMPRESSOPTIONS** options) {
    // Takes exactly one stream; the list is checked for null but its entry is not read.
    if (streams != 1 || !streamList || !options || !options[0]) return 0;
    avifile::CompressorDialog dialog(owner, *options[0]);
    // Returning before the assignment keeps the caller's options unchanged on Cancel.
    if (dialog.exec() != QDialog::Accepted) return 0;
    *options[0] = dialog.options();
    return 1;
}
