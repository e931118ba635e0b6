# The unit tests that hold on Windows too, built from the sources of Debian's googletest and run
# under wine by tests/windows/run.sh.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_executable(kestrel_win_unit_tests
  tests/unit/recording/spspps_test.cpp
  tests/unit/recording/audio_decoders_test.cpp
  tests/unit/convert/naming_test.cpp
  tests/unit/convert/video_timing_test.cpp
  tests/unit/mp4out/nal_units_test.cpp
  tests/unit/common/bounded_queue_test.cpp
  tests/unit/cli/options_test.cpp
  tests/unit/cli/outcome_test.cpp
  tests/unit/cli/text_json_test.cpp
  tests/unit/cli/watch_ready_test.cpp
  tests/unit/cli/windows_names_test.cpp
  tests/unit/platform/files_test.cpp
  tests/unit/platform/folder_watch_test.cpp
  tests/unit/ui/control_table_test.cpp
)
target_include_directories(kestrel_win_unit_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kestrel_win_unit_tests PRIVATE kestrel_cli kestrel_ui_shared gtest_main)
set_target_properties(kestrel_win_unit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
