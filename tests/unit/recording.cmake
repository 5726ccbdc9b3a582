# SPDX-License-Identifier: GPL-2.0-or-later
# Recording control: the tick's arithmetic as tables, and the handlers on the real main window with a
# clock the test sets and stand-ins for the grabber and the writer.
vistrel_test(frame_timing_test MAIN plain SOURCES FrameTimingTest.cpp)


# A watch library without StartKBHook, as a damaged install might leave it.
add_library(no_kb_hook_library SHARED NoKeyboardHookLibrary.cpp)
set_target_properties(no_kb_hook_library PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

vistrel_test(recording_control_test MAIN qt-offscreen-xvfb SOURCES RecordingControlTest.cpp TypeKey.cpp
             LIBS testsupport_program PkgConfig::XTST TIMEOUT 120 LOADS_HOOKLING)
target_compile_definitions(recording_control_test PRIVATE
                           NO_KB_HOOK_LIBRARY="$<TARGET_FILE:no_kb_hook_library>")
add_dependencies(recording_control_test no_kb_hook_library)

# The owned handle through which the program holds the watch library.
vistrel_test(shared_library_test MAIN plain SOURCES SharedLibraryTest.cpp LIBS vistrel_platform)
target_compile_definitions(shared_library_test PRIVATE NO_KB_HOOK_LIBRARY="$<TARGET_FILE:no_kb_hook_library>")
add_dependencies(shared_library_test no_kb_hook_library)
