# The Windows programs beyond the command line's: the manifest of the console programs, the
# window, and the unit tests that run under wine.
foreach(program kestrel-convert kestrel-thumbnail)
  target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/res/kestrel-cli.rc)
endforeach()
include(cmake/WindowsWindow.cmake)
if(KESTREL_BUILD_TESTS)
  include(cmake/WindowsTests.cmake)
endif()
