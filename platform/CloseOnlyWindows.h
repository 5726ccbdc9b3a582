// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's windows offer moving and closing, never minimising or maximising. The toolkit's window
// flags ask every window manager so through the Motif hints; Openbox reads those only to drop the title
// bar as a whole, takes minimise and maximise off toolbars and menus alone, and refuses to minimise a
// toolbar when asked. Under it, each top-level window the toolkit maps is typed a toolbar ahead of its
// own types, which keeps its title bar, close button and window menu. Other window managers, and
// platforms other than X11, see the windows unchanged.

class QObject;

namespace platform {

// Watches the windows the toolkit shows from now on; the watch is a child of the application object and
// ends with it. Installing it twice on one application changes nothing.
void keepWindowsCloseOnly(QObject* application);

}  // namespace platform
