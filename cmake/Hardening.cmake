# SPDX-License-Identifier: GPL-2.0-or-later
# The hardening a distribution expects of a program it ships, for every target of the build.
# Flags a packager already passes (dpkg-buildflags and the like) are not given twice.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong)
# The fortified functions need optimisation; sanitizers check the same calls themselves.
if(NOT WITH_SANITIZERS AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} $ENV{CPPFLAGS}" MATCHES "_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
# Full RELRO: the relocations are made at start and the tables that hold them are then read-only.
add_link_options(LINKER:-z,relro LINKER:-z,now)
