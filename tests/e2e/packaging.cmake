# SPDX-License-Identifier: GPL-2.0-or-later
# The installed tree through the validators a distribution runs, and the library search paths of every
# built and installed binary.
vistrel_test(packaging_e2e MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/PackagingTest.cpp
  TIMEOUT 180)
add_dependencies(packaging_e2e grabreel hookling)
target_compile_definitions(packaging_e2e PRIVATE
  VISTREL_BUILD_DIR="${CMAKE_BINARY_DIR}" VISTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VISTREL_CMAKE="${CMAKE_COMMAND}" VISTREL_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
if(WITH_HARDENING AND NOT WITH_SANITIZERS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  target_compile_definitions(packaging_e2e PRIVATE VISTREL_HARDENED)
endif()
# The metainfo as a build with a web address makes it: a homepage and screenshots.
vistrel_metainfo(OUTPUT ${CMAKE_BINARY_DIR}/tests/packaging/org.vistrel.Vistrel.metainfo.xml
                 WEB_ADDRESS "https://vistrel.test")

# Libraries under the names grabreel loads, each announcing its load; started from their folder, the
# program must load none.
foreach(trap hookling Xfixes)
  add_library(trap_${trap} SHARED ${CMAKE_CURRENT_LIST_DIR}/WorkingDirectoryTrap.c)
  vistrel_c_warnings(trap_${trap})
  set_target_properties(trap_${trap} PROPERTIES OUTPUT_NAME ${trap}
                                                LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/traps)
endforeach()
set_target_properties(trap_Xfixes PROPERTIES SUFFIX ".so.3")
vistrel_test(working_directory_e2e MAIN xvfb
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WorkingDirectoryTest.cpp LIBS e2e_driver TIMEOUT 120)
add_dependencies(working_directory_e2e grabreel hookling trap_hookling trap_Xfixes)

# The Debian package scripts/package builds from the sources (not from this tree, so only the plain tree
# runs it): lintian, its relations, and the installed program recording in a scratch root. The package
# build takes both cores.
if(NOT WITH_SANITIZERS)
  vistrel_test(debian_package_e2e MAIN xvfb SOURCES ${CMAKE_CURRENT_LIST_DIR}/DebianPackageTest.cpp
    LIBS e2e_driver TIMEOUT 900)
  target_compile_definitions(debian_package_e2e PRIVATE VISTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                        VISTREL_VERSION="${PROJECT_VERSION}")
  set_tests_properties(debian_package_e2e PROPERTIES PROCESSORS 2)
endif()
