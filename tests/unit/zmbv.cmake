# SPDX-License-Identifier: GPL-2.0-or-later
# Our ZMBV encoder read back by ffmpeg; its bands and pieces run on several threads, so the same test runs
# under ThreadSanitizer from the build-tsan tree (WITH_TSAN, see ./test).
if(COMMAND vistrel_test)
  vistrel_test(zmbv_encoder_test MAIN plain
    SOURCES avifile/ZmbvEncoderTest.cpp avifile/AviReadBack.cpp LIBS avifile TIMEOUT 300)
else()
  add_executable(zmbv_encoder_test
    ${CMAKE_CURRENT_LIST_DIR}/avifile/ZmbvEncoderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/avifile/AviReadBack.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/Command.cpp ${PROJECT_SOURCE_DIR}/tests/support/TemporaryFolder.cpp)
  target_link_libraries(zmbv_encoder_test PRIVATE avifile GTest::gtest GTest::gtest_main)
  vistrel_warnings(zmbv_encoder_test)
  add_test(NAME zmbv_encoder_test COMMAND zmbv_encoder_test)
  set_tests_properties(zmbv_encoder_test PROPERTIES TIMEOUT 600)
endif()
