# Third-party packages. Everything here comes from Debian packages that
# scripts/install-deps.sh installs.
find_package(Threads REQUIRED)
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
