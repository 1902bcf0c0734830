#!/bin/sh
# scripts/install-user and scripts/uninstall-user in a temporary home: the
# pair in a folder per release behind ~/.local/bin/vantrel, which answers a
# token run; installing again switches the link; removing takes away all
# that was installed and never the user's files.
# Usage: per_user.sh <source dir> <build dir>
set -eu
SOURCE=$1
BUILD=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-per-user-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$tmp/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME VANTREL_HOME
mkdir -p "$HOME"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
local="$HOME/.local"

# The user's own files, which removing must leave as they are.
mkdir -p "$HOME/.config/vantrel/backups" "$HOME/.claude" "$HOME/.codex" "$HOME/.config/autostart"
printf 'vt_live_0123456789abcdefABCDEF\n' >"$HOME/.config/vantrel/key"
printf '{"changes":[]}\n' >"$HOME/.config/vantrel/changes.json"
printf '{"apiKeyHelper":"\\"%s\\" token --for claude"}\n' "$local/bin/vantrel" >"$HOME/.claude/settings.json"
printf 'model = "o3"\n' >"$HOME/.codex/config.toml"
mkdir -p "$local/bin" "$local/share/applications"
printf '#!/bin/sh\n' >"$local/bin/other-tool"
printf '[Desktop Entry]\nName=other\n' >"$local/share/applications/other.desktop"
(cd "$HOME" && find . -type f -exec md5sum {} + | sort) >"$tmp/user-files"

"$SOURCE/scripts/install-user" --build-dir "$BUILD" --skip-build >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; fail "install-user"; }
[ "$(readlink "$local/bin/vantrel")" = "../lib/vantrel/$version/vantrel" ] || fail "the link: $(readlink "$local/bin/vantrel")"
[ -x "$local/lib/vantrel/$version/vantrel" ] && [ -f "$local/lib/vantrel/$version/libvantrel-shell.so" ] ||
  fail "the pair is not in lib/vantrel/$version"
[ ! -e "$local/lib/vantrel/installed-by-package-manager" ] || fail "a per-user copy carries the package's mark"
grep -qxF "Exec=$local/bin/vantrel" "$local/share/applications/vantrel.app.desktop" || fail "the menu entry's Exec"
desktop-file-validate "$local/share/applications/vantrel.app.desktop" || fail "desktop-file-validate"
for size in 32x32 128x128 256x256; do
  [ -f "$local/share/icons/hicolor/$size/apps/vantrel.app.png" ] || fail "no $size icon"
done
[ -f "$local/share/icons/hicolor/symbolic/apps/vantrel-tray-symbolic.svg" ] || fail "no symbolic tray icon"
# In test mode the key file answers (outside it, the Secret Service would).
out=$(env -i VANTREL_HOME="$HOME" "$local/bin/vantrel" token 2>&1) || fail "token run: $out"
[ "$out" = "vt_live_0123456789abcdefABCDEF" ] || fail "token run printed: $out"

# Installing the same version again goes into another folder, and the link
# switches to it.
"$SOURCE/scripts/install-user" --build-dir "$BUILD" --skip-build >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; fail "install-user again"; }
case "$(readlink "$local/bin/vantrel")" in
  "../lib/vantrel/$version+"*/vantrel) ;;
  *) fail "reinstalled, the link: $(readlink "$local/bin/vantrel")" ;;
esac
[ "$(ls -A "$local/lib/vantrel" | wc -l)" = 2 ] || fail "after reinstalling: $(ls -A "$local/lib/vantrel")"

# Start at login, as the program writes it, and removal.
printf '[Desktop Entry]\nType=Application\nExec="%s"\n' "$local/bin/vantrel" >"$HOME/.config/autostart/vantrel.desktop"
"$SOURCE/scripts/uninstall-user" >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; fail "uninstall-user"; }
left=$(cd "$local" && find . -path '*vantrel*' | sort)
[ -z "$left" ] || fail "left after removal: $left"
[ ! -e "$HOME/.config/autostart/vantrel.desktop" ] || fail "the start-at-login entry stayed"
(cd "$HOME" && find . -type f -exec md5sum {} + | sort) >"$tmp/user-files-after"
cmp -s "$tmp/user-files" "$tmp/user-files-after" || {
  diff "$tmp/user-files" "$tmp/user-files-after" >&2 || true
  fail "removal changed the user's files"
}

# An entry that starts another copy is not ours to remove.
printf '[Desktop Entry]\nExec="/opt/vantrel/vantrel"\n' >"$HOME/.config/autostart/vantrel.desktop"
"$SOURCE/scripts/uninstall-user" >/dev/null 2>&1 || fail "uninstall-user with nothing installed"
[ -e "$HOME/.config/autostart/vantrel.desktop" ] || fail "another copy's start-at-login entry was removed"
echo "per-user install ok"
