#!/bin/sh
# A switch under a file-size limit (ulimit -f) through the vantrel-engine test
# tool: the write that crosses the limit fails with its error text instead of
# the process dying of SIGXFSZ, the user's file stays as it was and no cut-off
# backup copy is left behind.
# Usage: scenario_file_size_limit.sh <path to vantrel-engine>
set -eu

ENGINE=$1
HOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-fsize-XXXXXX")
trap 'rm -rf "$HOME_DIR"' EXIT
export VANTREL_HOME="$HOME_DIR"
unset ANTHROPIC_BASE_URL ANTHROPIC_AUTH_TOKEN ANTHROPIC_API_KEY CLAUDE_CODE_OAUTH_TOKEN \
      VANTREL_CLAUDE_URL VANTREL_CODEX_URL CODEX_HOME CLAUDE_CONFIG_DIR XDG_CONFIG_HOME 2>/dev/null || true
STORE="$HOME_DIR/.config/vantrel"
SETTINGS="$HOME_DIR/.claude/settings.json"

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$HOME_DIR/.claude" "$STORE"
printf 'vt_scenario0123456789abcdef' > "$STORE/key"
# A settings file of about 400 KB, far over the limit below.
{
    printf '{\n  "model": "opus",\n  "notes": "'
    i=0
    while [ $i -lt 4000 ]; do printf '%s' '0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789'; i=$((i + 1)); done
    printf '"\n}\n'
} > "$SETTINGS"
cp "$SETTINGS" "$HOME_DIR/settings.orig"

status=0
out=$( (ulimit -f 200 && exec "$ENGINE" switch claude-code on) 2>&1) || status=$?
[ "$status" = 1 ] || fail "expected exit code 1, got $status: $out"
case "$out" in
    *"File too large (os error 27)"*) ;;
    *) fail "no file-size error text: $out" ;;
esac
cmp -s "$SETTINGS" "$HOME_DIR/settings.orig" || fail "settings.json changed by the failed switch"
# Whatever backup exists of settings.json is whole.
for copy in $(find "$STORE" -path '*/backups/*' -name '*settings.json' 2>/dev/null); do
    cmp -s "$copy" "$HOME_DIR/settings.orig" || fail "cut-off backup copy: $copy"
done

# Without the limit the switch goes through.
out=$("$ENGINE" switch claude-code on) || fail "switch on failed: $out"
echo "ok"
