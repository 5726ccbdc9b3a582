# SPDX-License-Identifier: GPL-2.0-or-later
# The download and web addresses are build settings that may be empty: the texts both ways.
vistrel_test(address_texts_test MAIN plain SOURCES AddressTextsTest.cpp)
