# Third-party packages. Everything here comes from Debian packages that
# scripts/install-deps.sh installs.
find_package(Threads REQUIRED)

# A cross build sees no package of the build machine. Header-only libraries
# are the exception: each is made visible alone, through a folder in the build
# tree that holds nothing but a link to its headers, and a package file that
# find_package takes instead of the machine's own.
function(song_expose_host_headers package target header_dir)
  set(root ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${root}/include ${root}/${package})
  get_filename_component(name ${header_dir} NAME)
  file(CREATE_LINK ${header_dir} ${root}/include/${name} SYMBOLIC)
  file(WRITE ${root}/${package}/${package}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root}/include)\n"
       "endif()\n")
  set(${package}_DIR ${root}/${package} CACHE PATH "" FORCE)
endfunction()
if(CMAKE_CROSSCOMPILING)
  song_expose_host_headers(CLI11 CLI11::CLI11 /usr/include/CLI)
  song_expose_host_headers(tomlplusplus tomlplusplus::tomlplusplus /usr/include/toml++)
endif()
set(SONG_PLATFORM_LIBS "")
if(WIN32)
  # The Windows sound device: DirectSound, from the mingw-w64 import libraries.
  list(APPEND SONG_PLATFORM_LIBS dsound)
else()
  # The Linux sound device: ALSA's "default" PCM (libasound2-dev).
  find_package(ALSA REQUIRED)
  list(APPEND SONG_PLATFORM_LIBS ALSA::ALSA)
endif()

# Sound files for songtool render (libsndfile1-dev); without it the tool
# writes WAV files with its own small writer.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SNDFILE QUIET IMPORTED_TARGET sndfile)
endif()
