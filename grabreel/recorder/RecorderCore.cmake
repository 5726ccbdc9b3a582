# SPDX-License-Identifier: GPL-2.0-or-later
# The recorder's core: one recording from a frame source to a frame sink with its stop rules, with no Qt
# and no X11, so its threaded tests also build and run under ThreadSanitizer on their own (WITH_TSAN).
if(NOT TARGET vistrel_recorder)
  find_package(Threads REQUIRED)
  add_library(vistrel_recorder STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordingTexts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StaleAreas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThreadPriority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureClock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SoundTrack.cpp)
  target_include_directories(vistrel_recorder PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vistrel_recorder PUBLIC Threads::Threads)
  vistrel_warnings(vistrel_recorder)
endif()
