#!/bin/sh
# `cmake --install` into a prefix: the layout a desktop and the Debian
# package expect, a menu entry that desktop-file-validate and GLib accept,
# naming the installed program, and icons of the sizes their folders say.
# Usage: layout.sh <build dir>
set -eu
BUILD=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-layout-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$tmp/dest" cmake --install "$BUILD" --prefix /usr >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; fail "cmake --install"; }
root="$tmp/dest"
found=$(cd "$root" && find . \( -type f -o -type l \) -printf '%p %M %l\n' | sort)
expected=$(sort <<LIST
./usr/bin/vantrel lrwxrwxrwx ../lib/vantrel/vantrel
./usr/lib/vantrel/libvantrel-shell.so -rw-r--r-- 
./usr/lib/vantrel/vantrel -rwxr-xr-x 
./usr/share/applications/vantrel.app.desktop -rw-r--r-- 
./usr/share/doc/vantrel/changelog.gz -rw-r--r-- 
./usr/share/doc/vantrel/copyright -rw-r--r-- 
./usr/share/icons/hicolor/128x128/apps/vantrel.app.png -rw-r--r-- 
./usr/share/icons/hicolor/256x256/apps/vantrel.app.png -rw-r--r-- 
./usr/share/icons/hicolor/32x32/apps/vantrel.app.png -rw-r--r-- 
./usr/share/icons/hicolor/symbolic/apps/vantrel-tray-symbolic.svg -rw-r--r-- 
./usr/share/man/man1/vantrel.1.gz -rw-r--r-- 
LIST
)
[ "$found" = "$expected" ] || fail "the installed files:
$found
expected:
$expected"

# The program finds its shell library beside itself through the link.
out=$(env -i VANTREL_HOME="$tmp" "$root/usr/bin/vantrel" token 2>&1) && fail "token without a key answered: $out"
[ "$out" = "vantrel: niezalogowano; otwórz vantrel i zaloguj się" ] || fail "token from the link: $out"

entry="$root/usr/share/applications/vantrel.app.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
summary=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")
[ -n "$summary" ] || fail "no package summary in CPackConfig.cmake"
for line in "Exec=/usr/bin/vantrel" "Comment=$summary" "Icon=vantrel.app" "StartupNotify=false" "Name=vantrel"; do
  grep -qxF "$line" "$entry" || fail "the menu entry lacks $line"
done

# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in 32 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.app.png"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done
echo "layout ok"
