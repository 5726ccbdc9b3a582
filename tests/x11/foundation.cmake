# SPDX-License-Identifier: GPL-2.0-or-later
# The main window, start-up and shutdown, in process on a private Xvfb server.

# Stand-ins for libhookling.so, each in a folder of its own under the same file name.
foreach(variant complete noend)
  add_library(testhooks_${variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/hookvariants/TestHooks.c)
  set_target_properties(testhooks_${variant} PROPERTIES
    OUTPUT_NAME hookling
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/hookvariants/${variant})
endforeach()
target_compile_definitions(testhooks_noend PRIVATE WITHOUT_END_EXPORTS)
# A file of that name that is no shared object at all.
file(WRITE ${CMAKE_BINARY_DIR}/tests/hookvariants/invalid/libhookling.so "not a shared object\n")

vistrel_test(foundation_form_test MAIN plain
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FoundationMain.cpp ${CMAKE_CURRENT_LIST_DIR}/ControlTableTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/StartupShutdownTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ApplicationTest.cpp
  LIBS testsupport_program Qt6::Test ${CMAKE_DL_LIBS}
  TIMEOUT 120)
add_dependencies(foundation_form_test testhooks_complete testhooks_noend)
target_compile_definitions(foundation_form_test PRIVATE EXPECTED_DOWNLOAD_URL="${VISTREL_DOWNLOAD_URL}")
# Counts the start of the video-file library without a hook in the program.
target_link_options(foundation_form_test PRIVATE -Wl,--wrap=_Z11AVIFileInitv)
