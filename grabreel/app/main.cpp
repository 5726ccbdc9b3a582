// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel: records the screen, a window or a rectangle that follows the pointer into an AVI file.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/CommandLine.h"
#include "grabreel/app/CommandLineRecording.h"
#include "grabreel/app/GlibMainContextDriver.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "grabreel/app/StopSignals.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "platform/PlatformLoader.h"

namespace {

// A descriptor 0 to 2 that was closed when the program started would be taken by the first file opened,
// say the X connection, and a warning meant for stderr would be written into that. /dev/null takes them.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) std::_Exit(1);  // the program cannot run safely without them
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    // A write past the file-size limit fails with EFBIG, which the writer reports as a full disk; the
    // signal would end the program with the file unfinished.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const commandline::ParsedCommandLine command = commandline::parseCommandLine(arguments);
    switch (command.action) {
        case commandline::Action::PrintText:
            std::fputs(command.text.c_str(), stdout);
            return commandline::kExitSuccess;
        case commandline::Action::Refuse:
            std::fputs(command.text.c_str(), stderr);
            return commandline::kExitUsage;
        case commandline::Action::StopRecording:
            return commandline::stopRecordingInProgress();
        case commandline::Action::Record:
        case commandline::Action::OpenWizard:
            break;
    }

    // Capture, the window list and the input watch all speak X11: without an X server there is nothing
    // to record, so say so plainly rather than let the toolkit fail.
    const platform::Platform& services = platform::currentPlatform();
    if (!services.available()) {
        if (platform::waylandSession())
            std::fprintf(stderr, "grabreel cannot record this desktop: %s\n",
                         services.unavailableReason().c_str());
        else
            std::fprintf(stderr,
                         "grabreel needs an X server (Xorg or XWayland) and could not reach one: %s\n",
                         services.unavailableReason().c_str());
        return 1;
    }
    // The toolkit on the same windowing system as the capture: xcb on X11, its own plugin on Wayland.
    qputenv("QT_QPA_PLATFORM", services.toolkitPlugin());

    GuardedApplication app(argc, argv);
    // The input watch delivers Esc and the pointer on GLib's main context, which Qt's loop may not run.
    GlibMainContextDriver glibContext;
    if (command.action == commandline::Action::Record) {
        // A stop while the file is being made is served once the recording's own watch is made.
        holdStopSignals();
        Application.Initialize(&app);
        Application.setTitle(AppTitle);
        const int status = commandline::recordFromCommandLine(command.record);
        platform::unloadPlatform();
        return status;
    }
    // SIGTERM, SIGINT and SIGHUP end a recording as its time limit does, so the file is finished.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &StopOnSignal);
    try {
        Application.Initialize(&app);
        Application.setTitle(AppTitle);
        TCaptureForm captureForm;
        TOverlayForm overlayForm;
        if (!Application.Terminated()) captureForm.show();
        Application.Run();
    } catch (const std::exception& error) {
        Application.ShowException(error.what());
    }
    platform::unloadPlatform();
    return ExitStatus();
}
