# SPDX-License-Identifier: GPL-2.0-or-later
# The recorder's pipeline with a fake clock, a fake source and a fake sink; no Qt, no display. The same
# test runs under ThreadSanitizer from the build-tsan tree (WITH_TSAN, see ./test).
if(COMMAND vistrel_test)
  vistrel_test(recorder_test MAIN plain SOURCES RecorderTest.cpp SoundTrackTest.cpp LIBS vistrel_recorder TIMEOUT 120)
  vistrel_test(stale_areas_test MAIN plain SOURCES StaleAreasTest.cpp LIBS vistrel_recorder)
else()
  add_executable(recorder_test ${CMAKE_CURRENT_LIST_DIR}/RecorderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SoundTrackTest.cpp)
  target_link_libraries(recorder_test PRIVATE vistrel_recorder GTest::gtest GTest::gtest_main)
  vistrel_warnings(recorder_test)
  add_test(NAME recorder_test COMMAND recorder_test)
  set_tests_properties(recorder_test PROPERTIES TIMEOUT 300)
endif()
