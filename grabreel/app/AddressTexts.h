// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The texts that name the program's download or web address. Both addresses are build settings that
// are empty unless the builder sets them; an empty one is left out of the text with the words that
// introduce it, so no placeholder ever reaches the user.

#include <string>

// The start-up error when the watch library cannot be loaded from programFolder.
inline std::string missingLibraryText(const std::string& libraryName, const std::string& programFolder,
                                      const std::string& downloadAddress) {
    std::string text =
        "Missing/Invalid DLL Error\r\n\r\n"
        "Could not load required file \"" +
        libraryName +
        "\".\r\n"
        "Please make sure this file is in the program's folder, \"" +
        programFolder + "\".";
    if (!downloadAddress.empty())
        text += "\r\n\r\nVisit " + downloadAddress +
                " if you wish to "
                "re-download the application.";
    return text;
}

// The box behind the help picture: title, release, author and the web address if there is one.
inline std::string helpAboutText(const std::string& title, const std::string& release,
                                 const std::string& author, const std::string& webAddress) {
    std::string text = title + "\r\n" + "Release " + release + "\r\n" + "Author: " + author;
    if (!webAddress.empty()) text += "\r\n" + std::string("Web: ") + webAddress;
    return text;
}
