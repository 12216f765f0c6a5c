# The orientation reader of photos: the first bytes of a JPEG file, up to the Exif segment's first IFD.
add_fuzz_target(fuzz_exif
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_exif.cpp
    ${CMAKE_SOURCE_DIR}/show/ExifOrientation.cpp)
