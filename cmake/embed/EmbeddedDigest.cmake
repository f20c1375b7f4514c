# cmake -DIMAGE=patch.bin -DOUT=embedded_digest.h -P EmbeddedDigest.cmake
# Writes the MD5 of the embedded archive image as a C string constant.
file(MD5 "${IMAGE}" digest)
file(WRITE "${OUT}" "// Made by the build from the embedded patch archive image.\n#define QUORVEX_EMBEDDED_DIGEST \"${digest}\"\n")
