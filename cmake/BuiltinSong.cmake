# The built-in song: the image file named by SONG_BUILTIN_IMAGE (set by song/)
# becomes a generated source of the core library (appended to CORE_SOURCES).
if(NOT SONG_BUILTIN_IMAGE)
  message(FATAL_ERROR "song/ names no built-in song image (SONG_BUILTIN_IMAGE)")
endif()
set(BUILTIN_SONG_SOURCE "${CMAKE_BINARY_DIR}/generated/BuiltinSong.cpp")
add_custom_command(
  OUTPUT "${BUILTIN_SONG_SOURCE}"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${SONG_BUILTIN_IMAGE} -DOUTPUT=${BUILTIN_SONG_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
  DEPENDS "${SONG_BUILTIN_IMAGE}" "${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake"
  COMMENT "Embedding the built-in song image"
  VERBATIM)
list(APPEND CORE_SOURCES "${BUILTIN_SONG_SOURCE}")
