# The built-in song: the image file named by SONG_BUILTIN_IMAGE becomes a
# generated source of the core library (appended to CORE_SOURCES).
set(SONG_BUILTIN_IMAGE "${CMAKE_SOURCE_DIR}/song/placeholder.img" CACHE FILEPATH
    "Song image file built into the program")
set(BUILTIN_SONG_SOURCE "${CMAKE_BINARY_DIR}/generated/BuiltinSong.cpp")
add_custom_command(
  OUTPUT "${BUILTIN_SONG_SOURCE}"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${SONG_BUILTIN_IMAGE} -DOUTPUT=${BUILTIN_SONG_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
  DEPENDS "${SONG_BUILTIN_IMAGE}" "${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake"
  COMMENT "Embedding the built-in song image"
  VERBATIM)
list(APPEND CORE_SOURCES "${BUILTIN_SONG_SOURCE}")
