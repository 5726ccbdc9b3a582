# SPDX-License-Identifier: GPL-2.0-or-later
# vistrel_metainfo(OUTPUT file WEB_ADDRESS address): the AppStream metainfo from its template. With a
# web address it names the homepage and the screenshots, which docs/screenshots holds and the site is
# expected to publish under <address>/screenshots; without one it names neither.
function(vistrel_metainfo)
  cmake_parse_arguments(M "" "OUTPUT;WEB_ADDRESS" "" ${ARGN})
  set(VISTREL_METAINFO_WEB "")
  if(M_WEB_ADDRESS)
    string(REGEX REPLACE "/+$" "" web "${M_WEB_ADDRESS}")
    string(APPEND VISTREL_METAINFO_WEB
      "  <url type=\"homepage\">${web}</url>\n"
      "  <screenshots>\n"
      "    <screenshot type=\"default\">\n"
      "      <caption>What to capture, the frame rate and the cursor</caption>\n"
      "      <image>${web}/screenshots/step1-what-to-capture.png</image>\n"
      "    </screenshot>\n"
      "    <screenshot>\n"
      "      <caption>A window and the region within it</caption>\n"
      "      <image>${web}/screenshots/step2-window.png</image>\n"
      "    </screenshot>\n"
      "    <screenshot>\n"
      "      <caption>The compressor</caption>\n"
      "      <image>${web}/screenshots/step4-compressor.png</image>\n"
      "    </screenshot>\n"
      "  </screenshots>\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/grabreel/packaging/org.vistrel.Vistrel.metainfo.xml.in ${M_OUTPUT} @ONLY)
endfunction()
