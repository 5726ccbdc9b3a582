# SPDX-License-Identifier: GPL-2.0-or-later
# The output file through grabreel --record: unsafe names refused, failed starts leaving the old file,
# SIGHUP and closed descriptors, the header after a kill.
vistrel_test(output_file_e2e MAIN xvfb SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputFileTest.cpp
             LIBS e2e_driver TIMEOUT 300 LOADS_HOOKLING)
add_dependencies(output_file_e2e grabreel)
