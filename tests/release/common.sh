# Shared by the package checks: the tiny sample game and the image the
# Linux build makes of it, which every package must make too.
#   sample_and_reference BUILD WORK   makes WORK/sample (quorvex-mkgame of
#                                     BUILD) and sets reference_md5 to the
#                                     digest of BUILD/quorvex's image of it

sample_and_reference() {
  local build="$1" work="$2"
  rm -rf "$work/sample" "$work/reference"
  mkdir -p "$work/reference"
  "$build/quorvex-mkgame" --scale tiny "$work/sample" >/dev/null
  cp "$build/quorvex" "$work/sample/quorvex-movies.pak" "$work/reference/"
  [ -f "$work/sample/quorvex-movies-undub.pak" ] && cp "$work/sample/quorvex-movies-undub.pak" "$work/reference/"
  (cd "$work/reference" && ./quorvex patch "$work/sample/english.iso" spanish.iso >/dev/null 2>&1) || {
    echo "FAIL: the Linux build could not patch the sample game (logs in $work/reference/logs)" >&2
    return 1
  }
  reference_md5=$(md5sum <"$work/reference/spanish.iso" | cut -d' ' -f1)
  echo "   the Linux build's image: $reference_md5"
}
