// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Steps of the wizard driven inside the test's own process, for the tests that record through it.

#include <gtest/gtest.h>

#include <QDialog>
#include <string>

#include "grabreel/app/CaptureForm.h"
#include "tests/support/QtEvents.h"

namespace wizardsteps {

// The output file through the save dialog, then Next and the compressor dialog's default choice; the
// compressor's step stays shown. Call it under ASSERT_NO_FATAL_FAILURE.
inline void chooseFileAndDefaultCompressor(TCaptureForm& form, const std::string& file) {
    testsupport::answerSaveDialog(file);
    form.BrowseBtn->click();
    ASSERT_TRUE(form.NextBtn->isEnabled()) << "the output file was not made";
    form.NextBtn->click();

    testsupport::whenModalOpens([](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();  // the default compressor
    });
    form.ChangeCompBtn->click();
    ASSERT_TRUE(form.NextBtn->isEnabled()) << "no compressor was chosen";
}

}  // namespace wizardsteps
