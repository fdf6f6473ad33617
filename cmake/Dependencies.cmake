# Third-party packages. Everything here comes from Debian packages that
# scripts/install-deps.sh installs.
find_package(Threads REQUIRED)
set(SONG_PLATFORM_LIBS "")
if(WIN32)
  list(APPEND SONG_PLATFORM_LIBS dsound)
endif()
