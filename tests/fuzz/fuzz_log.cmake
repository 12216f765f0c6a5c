# The log's Windows-free pieces: record layout with its cut, level texts and filter, path parts, filter value.
add_fuzz_target(fuzz_log
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_log.cpp
    ${CMAKE_SOURCE_DIR}/utility/LogFormat.cpp
    ${CMAKE_SOURCE_DIR}/utility/PathParts.cpp)
