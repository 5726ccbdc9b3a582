# SPDX-License-Identifier: GPL-2.0-or-later
# Latency of the watch library: from an injected XTest event to its callback, beside a plain X client
# receiving the same event, on a private Xvfb server.
add_executable(hookling_bench hookling/HookLatency.cpp)
target_link_libraries(hookling_bench PRIVATE hookling testsupport PkgConfig::XTST PkgConfig::GLIB)
vistrel_warnings(hookling_bench)
set_target_properties(hookling_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
