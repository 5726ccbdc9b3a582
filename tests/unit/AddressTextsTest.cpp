// SPDX-License-Identifier: GPL-2.0-or-later
// The texts that name a download or web address, with an address set at build time and without one.
#include <gtest/gtest.h>

#include "grabreel/app/AddressTexts.h"

namespace {

// Compares the whole texts from missingLibraryText and helpAboutText, once with an empty address
// and once with one set. Both tests build the expected text from a shared start, so an address may
// only append to it: a blank line and a sentence in the error, a single Web line in the help box.
TEST(AddressTexts, TheMissingLibraryErrorNamesTheDownloadAddressOnlyWhenOneIsSet) {
    const std::string start =
        "Missing/Invalid DLL Error\r\n\r\nCould not load required file \"libhookling.so\".\r\n"
        "Please make sure this file is in the program's folder, \"/opt/vistrel/bin\".";
    const std::pair<std::string, std::string> cases[] = {
        {"", start},
        {"https://downloads.test/vistrel",
         start + "\r\n\r\nVisit https://downloads.test/vistrel if you wish to re-download the application."},
    };
    for (const auto& [address, text] : cases)
        EXPECT_EQ(missingLibraryText("libhookling.so", "/opt/vistrel/bin", address), text);
}

TEST(AddressTexts, TheHelpBoxHasAWebLineOnlyWhenAnAddressIsSet) {
    // The text ends at the author with no line break, so the Web line has to bring its own "\r\n"
    // in front.
    const std::string start = "Vistrel\r\nRelease 1.2.3\r\nAuthor: the Vistrel team";
    const std::pair<std::string, std::string> cases[] = {
        {"", start},
        {"https://vistrel.test", start + "\r\nWeb: https://vistrel.test"},
    };
    for (const auto& [address, text] : cases)
        EXPECT_EQ(helpAboutText("Vistrel", "1.2.3", "the Vistrel team", address), text);
}

}  // namespace
