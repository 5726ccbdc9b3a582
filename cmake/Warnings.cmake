# SPDX-License-Identifier: GPL-2.0-or-later
# Warnings for the project's own targets: call vistrel_warnings(target).
function(vistrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wnull-dereference)
endfunction()
function(vistrel_c_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
endfunction()
