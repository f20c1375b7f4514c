#!/usr/bin/env bash
# The Linux package as a player gets it: unpacked in a fresh Debian 12 root
# (debootstrap's minimal one, made once and kept under build/release-root),
# its libraries installed with the `apt install` line of its LEEME.txt and
# nothing else, and `quorvex patch` run there on the tiny sample game. Passes
# when the run exits 0 and its image is the Linux build's image of the same
# sample. Needs root (debootstrap, chroot).
#   tests/release/fresh_root.sh PACKAGE.tar.gz LINUX_BUILD_DIR
set -euo pipefail
package="$(realpath "$1")"
build="$(realpath "$2")"
cd "$(dirname "$0")/../.."
. tests/release/common.sh

work="$PWD/build/release-root"
base="$work/base"
fresh="$work/fresh"
mkdir -p "$work"

if [ ! -x "$base/bin/sh" ]; then
  command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  echo "== Making the base Debian 12 root once ($base)"
  rm -rf "$base.tmp"
  debootstrap --variant=minbase bookworm "$base.tmp" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -5 "$work/debootstrap.log" >&2
    exit 1
  }
  mv "$base.tmp" "$base"
fi

sample_and_reference "$build" "$work"

echo "== A fresh root from the base"
cleanup() {
  for m in dev/pts dev proc; do
    mountpoint -q "$fresh/$m" && umount -l "$fresh/$m"
  done
  return 0
}
trap cleanup EXIT
cleanup
rm -rf "$fresh"
cp -a "$base" "$fresh"
cp /etc/resolv.conf "$fresh/etc/resolv.conf"
mount -t proc proc "$fresh/proc"
mount --bind /dev "$fresh/dev"
mount --bind /dev/pts "$fresh/dev/pts"

mkdir -p "$fresh/home/player"
tar -C "$fresh/home/player" -xzf "$package"
folder=/home/player/quorvex-linux-x64
cp "$work/sample/english.iso" "$fresh$folder/english.iso"

# The one line the player is told to run, as root of that system (no sudo
# in a minimal root) and without questions.
apt_line=$(grep -m1 -E '^\s*(sudo )?apt install ' "$fresh$folder/LEEME.txt" | sed -E 's/^\s*(sudo )?//')
[ -n "$apt_line" ] || { echo "FAIL: no apt install line in LEEME.txt" >&2; exit 1; }
echo "== In the root: apt-get update; $apt_line"
in_root() { chroot "$fresh" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log" >&2; exit 1; }
in_root sh -c "$apt_line -y -q" >>"$work/apt.log" 2>&1 || { tail -5 "$work/apt.log" >&2; exit 1; }

echo "== In the root: ./quorvex patch english.iso spanish.iso"
status=0
in_root sh -c "cd $folder && ./quorvex patch english.iso spanish.iso" >"$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -20 "$work/run.log" >&2
  echo "FAIL: quorvex patch in the fresh root exited $status (log: $work/run.log)" >&2
  exit 1
fi
got=$(md5sum <"$fresh$folder/spanish.iso" | cut -d' ' -f1)
echo "   the fresh root's image:  $got"
if [ "$got" != "$reference_md5" ]; then
  echo "FAIL: the fresh root's image differs from the Linux build's" >&2
  exit 1
fi
echo "PASS: the Linux package patches the sample game in a fresh Debian 12 root"
