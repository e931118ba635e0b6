# The native Win32 window, kestrel.exe, over the same core and Qt-free ui code as the Qt one.
# Included by the top-level CMakeLists when WIN32, after kestrel_core and kestrel_ui_shared exist.
if(TARGET kestrel)
  message(FATAL_ERROR "kestrel is defined already: the Win32 window replaces the Qt one (KESTREL_BUILD_GUI=OFF)")
endif()
enable_language(RC)
get_filename_component(KESTREL_WINDOW_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

add_executable(kestrel WIN32
  ${KESTREL_WINDOW_ROOT}/ui/win32_dialog.cpp
  ${KESTREL_WINDOW_ROOT}/ui/kestreldlg_win.cpp
  ${KESTREL_WINDOW_ROOT}/app/kestrel_win.cpp
  ${KESTREL_WINDOW_ROOT}/res/kestrel.rc
)
# The resource compiler reads the icon and the manifest beside the .rc.
set_source_files_properties(${KESTREL_WINDOW_ROOT}/res/kestrel.rc PROPERTIES OBJECT_DEPENDS
  "${KESTREL_WINDOW_ROOT}/res/kestrel.manifest;${KESTREL_WINDOW_ROOT}/res/icons/kestrel.ico")
target_compile_definitions(kestrel PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00)
# wWinMain, with the command line in UTF-16.
target_compile_options(kestrel PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-municode>)
target_link_options(kestrel PRIVATE -municode)
target_link_libraries(kestrel PRIVATE kestrel_ui_shared kestrel_core
  comctl32 comdlg32 shell32 ole32 uuid gdi32 user32)
set_target_properties(kestrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS kestrel RUNTIME DESTINATION bin)
