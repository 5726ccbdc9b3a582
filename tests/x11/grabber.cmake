# SPDX-License-Identifier: GPL-2.0-or-later
pkg_check_modules(GRABBER_TEST_X REQUIRED IMPORTED_TARGET xrender xfixes)
vistrel_test(grabber_x11_test MAIN xvfb SOURCES ScreenGrabberTest.cpp
             LIBS grabreel_core Qt6::Widgets PkgConfig::GRABBER_TEST_X TIMEOUT 120)
# The main window loads libhookling.so by file name at creation. The program finds it through its
# RUNPATH; under AddressSanitizer dlopen is called from the sanitizer's runtime, which has none, so the
# test names the folder through the loader's path instead.
set_tests_properties(grabber_x11_test PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/bin")
add_dependencies(grabber_x11_test hookling)
