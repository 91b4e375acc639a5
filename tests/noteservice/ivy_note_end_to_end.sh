#!/usr/bin/env bash
# `ivy note` as a user runs it, against the stand-in note service, with a real keyring: run inside
# a private D-Bus session (dbus-run-session). Usage: ivy_note_end_to_end.sh IVY SOURCE_DIR
set -euo pipefail
ivy=$1
source_dir=$2
work=$(mktemp -d)
stub_pid=
cleanup() {
  [ -n "$stub_pid" ] && kill "$stub_pid" 2>/dev/null || true
  pkill -P $$ gnome-keyring-d 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
# Whether the text holds the pattern (not `echo | grep -q`: with pipefail, grep leaving early
# breaks the pipe and the whole test would fail at random).
holds() { grep -q -- "$2" <<<"$1"; }

export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null

python3 "$source_dir/tools/notestub/notestub.py" --port 0 --port-file "$work/port" --ca-file "$work/ca.pem" \
  >"$work/stub.log" 2>&1 &
stub_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the stand-in service did not start: $(cat "$work/stub.log")"
port=$(tr -d '\n' <"$work/port")
admin() { curl -sf --cacert "$work/ca.pem" -X "$1" -H 'Content-Type: application/json' \
  ${3:+--data "$3"} "https://127.0.0.1:$port/_admin/$2"; }

device=$work/device
run() { "$ivy" --data "$device" "$@"; }
run config note_service_host "127.0.0.1:$port"
run config note_service_ca_file "$work/ca.pem"
run config note_service_consumer_key ivynt
run config note_service_consumer_secret 0123456789abcdef

# Sign-in: the address alone on standard output; the callback pasted on standard input.
login() {
  mkfifo "$work/in"
  run note login <"$work/in" >"$work/login.out" 2>"$work/login.err" &
  local login_pid=$!
  exec 3>"$work/in"
  for _ in $(seq 100); do [ -s "$work/login.out" ] && break; sleep 0.1; done
  [ "$(wc -l <"$work/login.out")" = 1 ] || fail "login did not print one address line"
  local callback
  callback=$(curl -s --cacert "$work/ca.pem" -o /dev/null -w '%header{location}' "$(cat "$work/login.out")")
  case "$callback" in en-ivynt://response*) ;; *) fail "no callback from the service: $callback" ;; esac
  if [ "$1" = stdin ]; then
    echo "$callback" >&3
  else
    for _ in $(seq 50); do run note callback "$callback" && break; sleep 0.1; done
  fi
  wait "$login_pid" || fail "login failed: $(cat "$work/login.err")"
  exec 3>&-
  rm -f "$work/in"
}
login stdin
grep -q "S=s1" "$device/settings.ini" && fail "the token is in the settings file"
[ -s "$XDG_DATA_HOME/applications/ivynotes-en-ivynt.desktop" ] || fail "no scheme handler registered"

# Link: the document becomes a note in the notebook "Ivy Notes".
run new Groceries >/dev/null
run edit Groceries add 0 milk add 1 eggs check 1
run note link Groceries
notes=$(admin GET notes)
holds "$notes" '<en-todo checked=\\"true\\"/>eggs' || fail "the note lacks the document: $notes"
holds "$(admin GET notebooks)" '"Ivy Notes"' || fail "no notebook Ivy Notes"
guid=$(echo "$notes" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["guid"])')

# A change made in the service comes back with sync --once.
content='<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note><ul><li>milk</li><li>butter</li></ul></en-note>'
admin PATCH "notes/$guid" "$(python3 -c 'import json,sys; print(json.dumps({"content": sys.argv[1]}))' "$content")" >/dev/null
run note sync --once
holds "$(run show Groceries)" butter || fail "the note's change did not reach the document"

# Edited on both sides: the note wins, the local version is kept as a conflict document.
admin PATCH "notes/$guid" "$(python3 -c 'import json,sys; print(json.dumps({"content": sys.argv[1].replace("butter", "cheese")}))' "$content")" >/dev/null
run edit Groceries title 0 "oat milk"
holds "$(run show Groceries)" cheese || fail "the newer note was not read"
holds "$(run list)" "Groceries (conflict " || fail "the local version was not kept: $(run list)"
conflict=$(grep "Groceries (conflict " <<<"$(run list)")
holds "$(run show "$conflict")" "oat milk" || fail "the conflict document lacks the local edit"

# Unlink: the note goes to the service's trash.
run note unlink Groceries
holds "$(admin GET "notes/$guid")" '"active": false' || fail "the note was not deleted: $(admin GET "notes/$guid")"

# Sign out, then in again through the scheme handler.
run note logout
if run note sync --once 2>/dev/null; then fail "sync without credentials succeeded"; fi
login handler
run note sync --once
echo "ivy note end to end: ok"
