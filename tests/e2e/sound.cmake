# SPDX-License-Identifier: GPL-2.0-or-later
# grabreel --record --audio on a sound server of the test's own (PipeWire with its PulseAudio server): a
# flash and a tone in sync, the faults before the start, a server that goes away, a killed recording; the
# wizard's sound choice.
if(PULSE_FOUND)
  pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
  vistrel_test(sound_recording_e2e MAIN xvfb SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoundRecordingTest.cpp
               LIBS e2e_driver PkgConfig::PULSE_SIMPLE PkgConfig::X11 TIMEOUT 300 LOADS_HOOKLING)
  add_dependencies(sound_recording_e2e grabreel)
  # The wizard's sound choice and its box, inside the test process.
  vistrel_test(sound_wizard_test MAIN qt-offscreen-xvfb SOURCES ${CMAKE_CURRENT_LIST_DIR}/SoundWizardTest.cpp
               LIBS e2e_driver testsupport_program TIMEOUT 300 LOADS_HOOKLING)
endif()
