# What the input check accepts, and the sample game a build may embed.
#
#   QUORVEX_DIGESTS given       the check accepts that digest list
#   QUORVEX_PATCH_DIR alone     the check accepts the release digests only
#   neither                     the build makes the sample game (quorvex-mkgame,
#                               into ${PROJECT_BINARY_DIR}/sample), embeds its
#                               translation and accepts its digests, so the
#                               program patches the sample out of the box
#
# The list is compiled into quorvex_app (builtDigestList).

set(QUORVEX_BUILD_SAMPLE OFF)
if(NOT QUORVEX_PATCH_DIR AND NOT QUORVEX_DIGESTS)
  set(QUORVEX_BUILD_SAMPLE ON)
endif()

set(_quorvex_digest_input "")
if(QUORVEX_DIGESTS)
  get_filename_component(_quorvex_digest_input "${QUORVEX_DIGESTS}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  if(NOT EXISTS "${_quorvex_digest_input}" OR IS_DIRECTORY "${_quorvex_digest_input}")
    message(FATAL_ERROR "QUORVEX_DIGESTS '${QUORVEX_DIGESTS}' is not a file")
  endif()
elseif(QUORVEX_BUILD_SAMPLE)
  set(QUORVEX_SAMPLE_DIR "${PROJECT_BINARY_DIR}/sample")
  set(QUORVEX_SAMPLE_STAMP "${QUORVEX_SAMPLE_DIR}/made.stamp")
  add_custom_command(
    OUTPUT "${QUORVEX_SAMPLE_STAMP}" "${QUORVEX_SAMPLE_DIR}/digests.txt"
    COMMAND quorvex-mkgame "${QUORVEX_SAMPLE_DIR}"
    COMMAND ${CMAKE_COMMAND} -E touch "${QUORVEX_SAMPLE_STAMP}"
    DEPENDS quorvex-mkgame
    COMMENT "Making the sample game"
    VERBATIM)
  set(_quorvex_digest_input "${QUORVEX_SAMPLE_DIR}/digests.txt")
endif()

set(_quorvex_digest_source "${PROJECT_BINARY_DIR}/generated/digest_list.cpp")
add_custom_command(
  OUTPUT "${_quorvex_digest_source}"
  COMMAND ${CMAKE_COMMAND} "-DINPUT=${_quorvex_digest_input}" "-DOUTPUT=${_quorvex_digest_source}"
          -P "${CMAKE_CURRENT_LIST_DIR}/DigestList.cmake"
  DEPENDS ${_quorvex_digest_input} "${CMAKE_CURRENT_LIST_DIR}/DigestList.cmake"
  COMMENT "Embedding the accepted digests"
  VERBATIM)
target_sources(quorvex_app PRIVATE "${_quorvex_digest_source}")
# The list file the build embedded, empty for the release digests (tests).
set(QUORVEX_DIGEST_LIST_FILE "${_quorvex_digest_input}")
