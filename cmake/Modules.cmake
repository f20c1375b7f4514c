# Build helpers of the program's modules, included by the top level.
include(${CMAKE_CURRENT_LIST_DIR}/SampleGame.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/EmbedArchive.cmake)
