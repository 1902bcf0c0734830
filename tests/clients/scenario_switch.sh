#!/bin/sh
# A whole switching scenario against a temporary VANTREL_HOME, driven through
# the vantrel-engine test tool: sign-in missing, Codex and Claude Code on, a
# hand edit, a stale key, everything off again.
# Usage: scenario_switch.sh <path to vantrel-engine>
set -eu

ENGINE=$1
HOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-scenario-XXXXXX")
trap 'rm -rf "$HOME_DIR"' EXIT
export VANTREL_HOME="$HOME_DIR"
unset ANTHROPIC_BASE_URL ANTHROPIC_AUTH_TOKEN ANTHROPIC_API_KEY CLAUDE_CODE_OAUTH_TOKEN \
      VANTREL_CLAUDE_URL VANTREL_CODEX_URL CODEX_HOME CLAUDE_CONFIG_DIR XDG_CONFIG_HOME 2>/dev/null || true
STORE="$HOME_DIR/.config/vantrel"
CONFIG="$HOME_DIR/.codex/config.toml"
SETTINGS="$HOME_DIR/.claude/settings.json"

fail() { echo "FAIL: $*" >&2; exit 1; }
contains() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }

mkdir -p "$HOME_DIR/.codex" "$HOME_DIR/.claude"
cat > "$CONFIG" <<'TOML'
# tuned by hand
model = "gpt-5"
model_provider = "openai"  # default

[model_providers.local]
base_url = "http://localhost:1234/v1"

[profiles.fast]
model = "gpt-5-mini"
TOML
printf '{\n  "model": "opus",\n  "env": {\n    "DEBUG": "1"\n  }\n}\n' > "$SETTINGS"
cp "$CONFIG" "$HOME_DIR/config.orig"
cp "$SETTINGS" "$HOME_DIR/settings.orig"

# Not signed in: switching on is refused and nothing is written.
if out=$("$ENGINE" switch codex on 2>&1); then fail "switch without a key succeeded: $out"; fi
[ "$out" = "najpierw się zaloguj" ] || fail "unexpected error: $out"
[ ! -e "$STORE/changes.json" ] || fail "journal written without a key"
cmp -s "$CONFIG" "$HOME_DIR/config.orig" || fail "config.toml touched without a key"
[ "$("$ENGINE" heal)" = "[]" ] || fail "heal without a key did something"

# Signed in: both apps on.
mkdir -p "$STORE"
printf 'vt_scenario0123456789abcdef' > "$STORE/key"
out=$("$ENGINE" switch Codex on)
contains "$out" '"state":"on","detail":"dostawca vantrel"'
contains "$out" '"notes":[],"restart":null}'
out=$("$ENGINE" switch claude-code on)
contains "$out" '"id":"claude-code","name":"Claude Code","covers":["terminal (CLI)"],"state":"on"'
grep -q 'x-vantrel-token = "vt_scenario0123456789abcdef"' "$CONFIG" || fail "key not in the provider entry"
if grep -q vt_scenario "$STORE/changes.json"; then fail "the key reached the journal"; fi

# A new key: the repair puts it into the provider entry.
printf 'vt_scenarioNEW456789abcdef' > "$STORE/key"
out=$("$ENGINE" heal)
[ "$out" != "[]" ] || fail "heal found nothing to repair"
grep -q 'x-vantrel-token = "vt_scenarioNEW456789abcdef"' "$CONFIG" || fail "repair did not write the new key"
[ "$("$ENGINE" heal)" = "[]" ] || fail "second heal repaired again"

# The user changes one setting by hand; everything off again.
sed 's/"DEBUG": "1"/"DEBUG": "2"/; s#https://claude.vantrel.ai#https://proxy.example#' "$SETTINGS" > "$SETTINGS.new"
mv "$SETTINGS.new" "$SETTINGS"
out=$("$ENGINE" off-all)
contains "$out" "\"text\":\"$SETTINGS › env.ANTHROPIC_BASE_URL\""
cmp -s "$CONFIG" "$HOME_DIR/config.orig" || { diff "$HOME_DIR/config.orig" "$CONFIG" >&2; fail "config.toml not restored"; }
grep -q '"ANTHROPIC_BASE_URL": "https://proxy.example"' "$SETTINGS" || fail "hand edit lost"
grep -q '"DEBUG": "2"' "$SETTINGS" || fail "user value lost"
if grep -q apiKeyHelper "$SETTINGS"; then fail "apiKeyHelper left behind"; fi
[ "$(cat "$STORE/changes.json")" = "$(printf '{\n  "changes": []\n}')" ] || fail "journal not emptied"

out=$("$ENGINE" status)
contains "$out" '{"logged_in":true,"account":null,"apps":[{"id":"codex"'
contains "$out" '"state":"off","detail":"oryginalny dostawca"'

# A corrupt journal stops every switch and is left as it is.
printf '{}' > "$STORE/changes.json"
if out=$("$ENGINE" switch claude-code off 2>&1); then fail "corrupt journal accepted"; fi
contains "$out" "changes.json is corrupt"
[ "$(cat "$STORE/changes.json")" = "{}" ] || fail "corrupt journal rewritten"
if out=$("$ENGINE" switch nope on 2>&1); then fail "unknown app accepted"; fi
[ "$out" = "invalid variant: nope" ] || fail "unexpected error: $out"
[ "$("$ENGINE" restart claude-code)" = '{"result":"not_needed"}' ] || fail "claude-code restarted"
echo "scenario passed"
