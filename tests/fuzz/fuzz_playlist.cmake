# The playlist's Windows-free pieces: splitting the file's bytes into names, whole and in pieces, and the test of
# a name that would leave the picture folder.
add_fuzz_target(fuzz_playlist
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_playlist.cpp
    ${CMAKE_SOURCE_DIR}/show/Playlist.cpp
    ${CMAKE_SOURCE_DIR}/show/FolderName.cpp)
