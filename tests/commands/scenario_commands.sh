#!/bin/sh
# A whole panel session through the real command dispatcher, one command per
# run of vantrel-command, in a temporary VANTREL_HOME against a local fake
# gateway: paste a key, status, each app on and off, the connection test, the
# account, updates, logout.
# Usage: scenario_commands.sh <vantrel-command> <fake-gateway>
set -eu

COMMAND=$1
GATEWAY=$2
HOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-commands-XXXXXX")
GATEWAY_PID=
cleanup() {
    if [ -n "$GATEWAY_PID" ]; then kill "$GATEWAY_PID" 2>/dev/null || true; wait "$GATEWAY_PID" 2>/dev/null || true; fi
    rm -rf "$HOME_DIR"
}
trap cleanup EXIT
unset ANTHROPIC_BASE_URL ANTHROPIC_AUTH_TOKEN ANTHROPIC_API_KEY CLAUDE_CODE_OAUTH_TOKEN VANTREL_STORE \
      CODEX_HOME CLAUDE_CONFIG_DIR XDG_CONFIG_HOME http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY 2>/dev/null || true
export VANTREL_HOME="$HOME_DIR"
STORE="$HOME_DIR/.config/vantrel"
CONFIG="$HOME_DIR/.codex/config.toml"
SETTINGS="$HOME_DIR/.claude/settings.json"
KEY=vt_scenario0123456789abcdef

fail() { echo "FAIL: $*" >&2; exit 1; }
contains() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }
# Runs one command; its answer goes to $out, what the shell was asked to $asked.
run() {
    if out=$("$COMMAND" "$@" 2>"$HOME_DIR/asked"); then rc=0; else rc=$?; fi
    asked=$(cat "$HOME_DIR/asked")
}
ok() { run "$@"; [ "$rc" = 0 ] || fail "$*: exit $rc: $out $asked"; }
refused() { run "$@"; [ "$rc" = 1 ] || fail "$*: expected exit 1, got $rc: $out"; }

"$GATEWAY" > "$HOME_DIR/gateway.url" &
GATEWAY_PID=$!
# Its address is one whole line; a busy machine may take seconds to start it,
# so only a minute without it counts as a hang.
tries=0
until [ "$(wc -l < "$HOME_DIR/gateway.url")" -ge 1 ]; do
    kill -0 "$GATEWAY_PID" 2>/dev/null || fail "the fake gateway ended before it gave its address"
    tries=$((tries + 1))
    [ "$tries" -le 1200 ] || fail "the fake gateway gave no address within a minute"
    sleep 0.05
done
URL=$(cat "$HOME_DIR/gateway.url")
export VANTREL_CLAUDE_URL="$URL/claude" VANTREL_CODEX_URL="$URL/codex"

mkdir -p "$HOME_DIR/.codex" "$HOME_DIR/.claude" "$HOME_DIR/Applications/Claude.app"
printf 'model = "gpt-5"\n' > "$CONFIG"
printf '{\n  "model": "opus"\n}\n' > "$SETTINGS"
cp "$CONFIG" "$HOME_DIR/config.orig"
cp "$SETTINGS" "$HOME_DIR/settings.orig"

# Not signed in.
ok status
contains "$out" '{"logged_in":false,"account":null,"apps":[{"id":"codex"'
refused switch '{"app":"codex","on":true}'
[ "$out" = "ERR najpierw się zaloguj" ] || fail "switch without a key: $out"
refused test
[ "$out" = "ERR niezalogowano; otwórz vantrel i zaloguj się" ] || fail "test without a key: $out"
ok account
[ "$out" = null ] || fail "account without a key: $out"

# Names and arguments the dispatcher refuses; nothing is written for them.
refused Status
[ "$out" = 'ERR unknown command "Status"' ] || fail "unknown name: $out"
refused login_key '{"key":42}'
[ "$out" = 'ERR command "login_key": argument "key" must be a string (it is a number)' ] || fail "bad key: $out"
refused login_key '{"key":"sk-0123456789abcdefghijk"}'
[ "$out" = 'ERR to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)' ] || fail "malformed key: $out"
[ ! -e "$STORE/key" ] || fail "a refused key was stored"

# Paste a key.
ok login_key "{\"key\":\"  $KEY\\n\"}"
[ "$out" = null ] || fail "login_key: $out"
[ "$(cat "$STORE/key")" = "$KEY" ] || fail "key not stored trimmed"
ok status
contains "$out" '{"logged_in":true,"account":{"email":null,"prefix":"vt_scenario","store":"plik dostępny tylko dla użytkownika"}'

# Each app on, then off.
for app in codex claude-code claude-desktop; do
    ok switch "{\"app\":\"$app\",\"on\":true}"
    contains "$out" "\"id\":\"$app\""
    contains "$out" '"restart":null}'
done
contains "$out" '"notes":["Claude Desktop: zatwierdź profil'
grep -q "x-vantrel-token = \"$KEY\"" "$CONFIG" || fail "key not in Codex's provider entry"
grep -q "\"ANTHROPIC_BASE_URL\": \"$URL/claude\"" "$SETTINGS" || fail "Claude Code not pointed at the gateway"
ok status
contains "$out" '"state":"on","detail":"dostawca vantrel"'
ok restart_app '{"app":"codex"}'
[ "$out" = '{"result":"not_needed"}' ] || fail "restart_app: $out"

for app in codex claude-code; do
    ok switch "{\"app\":\"$app\",\"on\":false}"
    contains "$out" '"notes":[]'
done
cmp -s "$CONFIG" "$HOME_DIR/config.orig" || fail "config.toml not restored"
cmp -s "$SETTINGS" "$HOME_DIR/settings.orig" || fail "settings.json not restored"
ok switch '{"app":"Codex","on":true}'

# The connection test and the account.
ok test
[ "$out" = "[{\"gateway\":\"claude\",\"url\":\"$URL/claude\",\"result\":\"ok\",\"http\":200,\"message\":\"działa\"},{\"gateway\":\"codex\",\"url\":\"$URL/codex\",\"result\":\"ok\",\"http\":200,\"message\":\"działa\"}]" ] \
    || fail "test: $out"
ok account
[ "$out" = '{"email":"ala@example.pl","plan":"pro","payment_status":"paid","paid_until":"2027-01-31","budget_used_usd":12.5,"budget_limit_usd":100.0}' ] \
    || fail "account: $out"

# Start at login is left alone in test mode; asking is fine.
refused autostart '{"enabled":true}'
[ "$out" = "ERR W trybie testowym i w wersji deweloperskiej uruchamianie razem z systemem jest wyłączone." ] \
    || fail "autostart change in test mode: $out"

# Updates from the local server: offered, but a package without a valid
# signature is refused and nothing restarts.
ok --update-endpoint "$URL/desktop/latest.json" check_update
[ "$out" = '{"version":"9.9.9","notes":"Nowa wersja"}' ] || fail "check_update: $out"
refused --update-endpoint "$URL/desktop/latest.json" install_update
contains "$out" "ERR signature check failed: "
[ -z "$asked" ] || fail "install_update asked the shell: $asked"

# Logout: every app off, the steps left to the user, key and account gone.
ok logout
contains "$out" '["Usuń profil „vantrel: Claude Desktop”'
cmp -s "$CONFIG" "$HOME_DIR/config.orig" || fail "config.toml not restored at logout"
[ ! -e "$STORE/key" ] || fail "key left after logout"
[ ! -e "$STORE/account.json" ] || fail "account.json left after logout"
[ "$(cat "$STORE/changes.json")" = "$(printf '{\n  "changes": []\n}')" ] || fail "journal not emptied"
ok status
contains "$out" '{"logged_in":false,"account":null'
[ -z "$asked" ] || fail "the shell was asked: $asked"
echo "scenario passed"
