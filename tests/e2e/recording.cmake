# SPDX-License-Identifier: GPL-2.0-or-later
# The recording end to end: the time-pattern window it records, the real program driven from outside,
# and the same recording inside the test process where the report's text can be read.

add_executable(time-pattern TimePatternWindow.cpp)
target_include_directories(time-pattern PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(time-pattern PRIVATE PkgConfig::X11)
set_target_properties(time-pattern PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
vistrel_warnings(time-pattern)

vistrel_test(recording_e2e_test MAIN xvfb SOURCES RecordingEndToEndTest.cpp LIBS e2e_driver
             TIMEOUT 300 LOADS_HOOKLING)
vistrel_test(recording_inprocess_test MAIN qt-offscreen-xvfb SOURCES RecordingInProcessTest.cpp
             LIBS e2e_driver testsupport_program TIMEOUT 300 LOADS_HOOKLING)
add_dependencies(recording_e2e_test time-pattern grabreel)
add_dependencies(recording_inprocess_test time-pattern)

# Copies of only what changed, read back pixel for pixel from lossless recordings of known drawings.
vistrel_test(changed_areas_e2e_test MAIN xvfb SOURCES ChangedAreasRecordingTest.cpp TIMEOUT 300
             LOADS_HOOKLING)
add_dependencies(changed_areas_e2e_test grabreel)
