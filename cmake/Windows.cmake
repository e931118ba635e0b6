# The libraries of the Windows build, as the targets the Linux build takes from pkg-config and
# find_package: FFmpeg, libfaac and utf8proc from KESTREL_WIN_PREFIX (static, built from the
# checksummed archives), zlib from Debian's mingw-w64 package, nlohmann-json from Debian's headers.
set(KESTREL_WIN_PREFIX "" CACHE PATH "Prefix of the libraries built for Windows")
if(NOT EXISTS "${KESTREL_WIN_PREFIX}/lib/libavformat.a")
  message(FATAL_ERROR "KESTREL_WIN_PREFIX (${KESTREL_WIN_PREFIX}) holds no libraries: run scripts/build-windows.sh")
endif()

# Unicode Win32 calls, Windows 10's API, and programs that need no DLL beside them.
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)

set(KESTREL_MINGW_LIB /usr/${KESTREL_MINGW}/lib)
add_library(PkgConfig::FFMPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::FFMPEG INTERFACE ${KESTREL_WIN_PREFIX}/include)
target_link_libraries(PkgConfig::FFMPEG INTERFACE
  ${KESTREL_WIN_PREFIX}/lib/libavformat.a ${KESTREL_WIN_PREFIX}/lib/libavcodec.a
  ${KESTREL_WIN_PREFIX}/lib/libswscale.a ${KESTREL_WIN_PREFIX}/lib/libavutil.a
  ${KESTREL_MINGW_LIB}/libz.a bcrypt ole32 user32)

add_library(PkgConfig::UTF8PROC INTERFACE IMPORTED)
target_include_directories(PkgConfig::UTF8PROC INTERFACE ${KESTREL_WIN_PREFIX}/include)
target_compile_definitions(PkgConfig::UTF8PROC INTERFACE UTF8PROC_STATIC)
target_link_libraries(PkgConfig::UTF8PROC INTERFACE ${KESTREL_WIN_PREFIX}/lib/libutf8proc.a)

# Header-only: Debian's headers, copied alone so that no other Linux header is on the path.
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/debian-include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${CMAKE_BINARY_DIR}/debian-include)
