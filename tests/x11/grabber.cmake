pkg_check_modules(GRABBER_TEST_X REQUIRED IMPORTED_TARGET xrender xfixes)
vistrel_test(grabber_x11_test MAIN qt-xvfb SOURCES ScreenGrabberTest.cpp
             LIBS grabreel_core PkgConfig::GRABBER_TEST_X TIMEOUT 120)
# The main window loads libhookling.so by file name at creation; the test program finds it in the
# build's program folder, as the program finds it beside itself.
set_target_properties(grabber_x11_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
add_dependencies(grabber_x11_test hookling)
