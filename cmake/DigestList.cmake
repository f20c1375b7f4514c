# Script mode: writes the source that embeds the build's digest list.
#   cmake -DINPUT=FILE|"" -DOUTPUT=FILE -P DigestList.cmake
# An empty INPUT embeds an empty list (the program accepts the release
# digests). The output is only replaced when it changes.
if(INPUT)
  file(READ "${INPUT}" _hex HEX)
else()
  set(_hex "")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE "${OUTPUT}.part"
"// Made at build time: the digest list the input check accepts.
#include <string_view>

namespace quorvex {

namespace {
const char kDigestList[] = {${_bytes}0};
}

std::string_view builtDigestList() { return std::string_view(kDigestList, sizeof kDigestList - 1); }

}  // namespace quorvex
")
file(COPY_FILE "${OUTPUT}.part" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.part")
