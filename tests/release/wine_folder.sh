#!/usr/bin/env bash
# The Windows package as a player gets it: unzipped into a folder of its
# own and `quorvex.exe patch` run there under Wine (a prefix of its own
# under build/release-wine) on the tiny sample game. Passes when the run
# exits 0 and its image is the Linux build's image of the same sample.
#   tests/release/wine_folder.sh PACKAGE.zip LINUX_BUILD_DIR
set -euo pipefail
package="$(realpath "$1")"
build="$(realpath "$2")"
cd "$(dirname "$0")/../.."
. tests/release/common.sh

work="$PWD/build/release-wine"
mkdir -p "$work"
sample_and_reference "$build" "$work"

rm -rf "$work/unpacked"
mkdir -p "$work/unpacked"
unzip -q "$package" -d "$work/unpacked"
folder="$work/unpacked/quorvex-windows-x64"
cp "$work/sample/english.iso" "$folder/english.iso"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot -i </dev/null >/dev/null 2>&1 || true

echo "== Under Wine: quorvex.exe patch english.iso out.iso"
status=0
(cd "$folder" && wine quorvex.exe patch english.iso out.iso </dev/null >"$work/run.log" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  tail -20 "$work/run.log" >&2
  echo "FAIL: quorvex.exe patch exited $status (log: $work/run.log)" >&2
  exit 1
fi
got=$(md5sum <"$folder/out.iso" | cut -d' ' -f1)
echo "   the Windows package's image: $got"
if [ "$got" != "$reference_md5" ]; then
  echo "FAIL: the Windows package's image differs from the Linux build's" >&2
  exit 1
fi
echo "PASS: the Windows package patches the sample game from its own folder under Wine"
