#!/bin/sh
# The README's per-user install, then vantrel started from its menu entry as
# a desktop starts it (GLib's `gio launch`): the tray application comes up
# from the installed program and, with no key stored yet, shows its panel.
# Runs under tests/support/with-desktop, in test mode (VANTREL_HOME).
# Usage: menu_entry.sh <source dir> <build dir>
set -eu
SOURCE=$1
BUILD=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-menu-entry-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 600 ]; do i=$((i + 1)); sleep 0.05; done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$tmp/home" VANTREL_HOME="$tmp/store"
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME" "$VANTREL_HOME"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
"$SOURCE/scripts/install-user" --build-dir "$BUILD" --skip-build >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; fail "install-user"; }

gio launch "$HOME/.local/share/applications/vantrel.app.desktop" || fail "gio launch"
program=$(cd "$HOME/.local/lib/vantrel/$version" && pwd -P)/vantrel
# Polled; the deadlines only guard against a hang.
i=0
while [ -z "$pid" ] && [ $i -lt 1200 ]; do
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ]; then pid=${p#/proc/}; fi
  done
  [ -n "$pid" ] || { i=$((i + 1)); sleep 0.05; }
done
[ -n "$pid" ] || fail "no process of $program started"
window=""
i=0
while [ -z "$window" ] && [ $i -lt 1200 ] && kill -0 "$pid" 2>/dev/null; do
  window=$(xdotool search --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || { i=$((i + 1)); sleep 0.05; }
done
[ -n "$window" ] || fail "the panel did not show"
echo "the menu entry started $program (pid $pid); its panel is window $window"
