// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Steps 3 and 4 of the wizard: the output file, made with its video stream when it is chosen
// (TCaptureForm::BrowseBtnClick), and the compressor (TCaptureForm::ChangeCompBtnClick).

#include <functional>
#include <optional>

#include "grabreel/recorder/AviFrameSink.h"

// Where BrowseBtnClick takes the stream's first format from: the frames the capture source for the
// controls' settings would make (its failure shown in its box gives nothing). Tests put a header of their
// own here.
extern std::function<std::optional<FrameHeaderBlock>()> OutputFrameHeaderSource;
// What OutputFrameHeaderSource is in the program.
std::optional<FrameHeaderBlock> frameHeaderFromControls();
