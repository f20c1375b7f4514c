# The embedded patch archive. At build time quorvex-tool packs content/ (the
# patcher's own pictures, sounds and version text) and the translation
# directory QUORVEX_PATCH_DIR (or, in a build made without it and without
# QUORVEX_DIGESTS, the sample game's translation) into one PFS archive, compresses it
# as a single LZMA stream and scrambles it ("quorvex-tool embed"). The image
# is assembled into the object library quorvex_embedded, together with the
# module initialiser that unpacks it at start and sets FS::patch.
#
# The tool that builds the image links the libraries, so the image cannot
# live there: quorvex_util only declares embeddedArchiveImage(), and only programs
# that link quorvex_embedded (the program, the tests that need the archive)
# carry the bytes. It is an object library so that its initialiser is always
# linked in, never dropped as an unreferenced archive member.
#
#   quorvex_link_embedded(TARGET)   link the archive into TARGET

enable_language(ASM)

set(QUORVEX_EMBEDDED_DIRS "${PROJECT_SOURCE_DIR}/content")
if(QUORVEX_PATCH_DIR)
  get_filename_component(_quorvex_patch_dir "${QUORVEX_PATCH_DIR}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${_quorvex_patch_dir}")
    message(FATAL_ERROR "QUORVEX_PATCH_DIR '${QUORVEX_PATCH_DIR}' is not a directory")
  endif()
  list(APPEND QUORVEX_EMBEDDED_DIRS "${_quorvex_patch_dir}")
endif()

# Every file and folder of the sources: a changed file rebuilds the image,
# an added or removed one re-runs the glob (and so the build).
set(QUORVEX_EMBEDDED_INPUTS)
foreach(_quorvex_dir IN LISTS QUORVEX_EMBEDDED_DIRS)
  file(GLOB_RECURSE _quorvex_found CONFIGURE_DEPENDS LIST_DIRECTORIES true "${_quorvex_dir}/*")
  list(APPEND QUORVEX_EMBEDDED_INPUTS ${_quorvex_found})
endforeach()
# The sample translation is made during the build: its stamp stands for
# its files.
if(QUORVEX_BUILD_SAMPLE)
  list(APPEND QUORVEX_EMBEDDED_DIRS "${QUORVEX_SAMPLE_DIR}/translation")
  list(APPEND QUORVEX_EMBEDDED_INPUTS "${QUORVEX_SAMPLE_STAMP}")
endif()

# A translation given to the build is checked first, bytes and tags of every
# text (no image needed): a broken translation fails the build with the
# file and line of each fault instead of failing a player's run.
set(QUORVEX_EMBEDDED_CHECK)
if(QUORVEX_PATCH_DIR)
  set(QUORVEX_EMBEDDED_CHECK COMMAND quorvex-tool check "${_quorvex_patch_dir}")
endif()

set(QUORVEX_EMBEDDED_IMAGE "${PROJECT_BINARY_DIR}/embedded/patch.bin")
add_custom_command(
  OUTPUT "${QUORVEX_EMBEDDED_IMAGE}"
  ${QUORVEX_EMBEDDED_CHECK}
  COMMAND quorvex-tool embed "${QUORVEX_EMBEDDED_IMAGE}" ${QUORVEX_EMBEDDED_DIRS}
  DEPENDS quorvex-tool ${QUORVEX_EMBEDDED_INPUTS}
  COMMENT "Building the embedded patch archive"
  VERBATIM)

# The image's digest, made with it: the program tells one embedded
# translation from another without digesting itself at every start.
set(QUORVEX_EMBEDDED_DIGEST_HEADER "${PROJECT_BINARY_DIR}/embedded/embedded_digest.h")
add_custom_command(
  OUTPUT "${QUORVEX_EMBEDDED_DIGEST_HEADER}"
  COMMAND "${CMAKE_COMMAND}" "-DIMAGE=${QUORVEX_EMBEDDED_IMAGE}" "-DOUT=${QUORVEX_EMBEDDED_DIGEST_HEADER}"
          -P "${CMAKE_CURRENT_LIST_DIR}/embed/EmbeddedDigest.cmake"
  DEPENDS "${QUORVEX_EMBEDDED_IMAGE}" "${CMAKE_CURRENT_LIST_DIR}/embed/EmbeddedDigest.cmake"
  COMMENT "Digesting the embedded patch archive"
  VERBATIM)

configure_file("${CMAKE_CURRENT_LIST_DIR}/embed/embedded_image.S.in"
               "${PROJECT_BINARY_DIR}/embedded/embedded_image.S" @ONLY)
set_source_files_properties("${PROJECT_BINARY_DIR}/embedded/embedded_image.S"
                            PROPERTIES OBJECT_DEPENDS "${QUORVEX_EMBEDDED_IMAGE}")

add_library(quorvex_embedded OBJECT
  "${PROJECT_BINARY_DIR}/embedded/embedded_image.S"
  "${CMAKE_CURRENT_LIST_DIR}/embed/embedded_archive.cpp"
  "${QUORVEX_EMBEDDED_DIGEST_HEADER}")
target_include_directories(quorvex_embedded PRIVATE "${PROJECT_BINARY_DIR}/embedded")
target_link_libraries(quorvex_embedded PUBLIC quorvex_util PRIVATE quorvex_warnings)

function(quorvex_link_embedded target)
  target_link_libraries(${target} PRIVATE quorvex_embedded)
endfunction()
