#!/usr/bin/env bash
# lockpad-panel against a recording notification service on a private
# session bus, driven by plugmon on a simulated world whose flash disk is
# plugged in and pulled out with lockpad-sim:
#   locked disk    a notification with the stored user name and Unlock on
#                  arrival, withdrawn on removal; Unlock starts the program
#                  given for lockpad (a stand-in that notes its start)
#   unlocked disk  a notification that says so, without Unlock
#   no service     one line on standard error, and nothing read or started
#
#   companion_test.sh PANEL PLUGMON LOCKPAD LOCKPAD_SIM RECORDER WORK APP_ID
set -euo pipefail

PANEL=$1 PLUGMON=$2 LOCKPAD=$3 LOCKPAD_SIM=$4 RECORDER=$5 WORK=$6 APP_ID=$7

if [ -z "${COMPANION_TEST_BUS:-}" ]; then
  if ! command -v dbus-run-session >/dev/null; then
    echo "dbus-run-session is missing (Debian package dbus-daemon): skipped"
    exit 77
  fi
  rm -rf "$WORK"
  mkdir -p "$WORK"
  # A bus of the test's own that starts no service on demand: a notification
  # daemon installed on the machine must not answer for the test's.
  cat >"$WORK/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  COMPANION_TEST_BUS=1 exec dbus-run-session --config-file="$WORK/bus.conf" -- bash "$0" "$@"
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

lines() {
  if [ -e "$1" ]; then grep -c -F -- "$2" "$1" || true; else echo 0; fi
}
has_lines() { [ "$(lines "$1" "$2")" -ge "$3" ]; }

# Short folders: a socket's path must stay short.
scratch=$(mktemp -d /tmp/lockpad-panel-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

# The stand-in for lockpad notes its start and the activation token it got.
standin="$scratch/lockpad-stand-in"
cat >"$standin" <<'SH'
#!/bin/sh
echo "started token=${XDG_ACTIVATION_TOKEN:-}" >>"$(dirname "$0")/started"
SH
chmod +x "$standin"

new_world() {
  local folder="$scratch/$1"
  mkdir -p "$folder"
  cat >"$folder/world.json" <<'JSON'
{
  "interfaces": [
    {"path": "\\\\?\\ide#disk_a#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", "disk": "hdd"},
    {"path": "\\\\?\\usbstor#disk&ven_usb2.0&prod_flash_disk&rev_7.79#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "disk": "flash"}
  ],
  "disks": {
    "hdd": {"blocks": 64},
    "flash": {"kind": "flash", "blocks": 64, "credential": {"user": "owner", "password": "demo"}}
  },
  "drive_panel": true,
  "control_socket": true
}
JSON
  echo "$folder/world.json"
}

recorder_pid=
start_recorder() {
  "$RECORDER" --record "$1" "${@:2}" &
  recorder_pid=$!
  pids+=("$recorder_pid")
  wait_for test -e "$1" || fail "the recording service did not come up"
}

# The panel bound at the world's "Drive Panel" socket, reading the disk on
# the same world; then plugmon, whose start-up scan finds the disk plugged.
start_panel_and_plugmon() {
  local world=$1 folder=${1%.json}
  LOCKPAD_SIMULATION=$world "$PANEL" --socket "$folder/Drive Panel" \
    --unlock-command "$standin" 2>"$(dirname "$world")/panel.err" &
  panel_pid=$!
  pids+=("$panel_pid")
  wait_for test -S "$folder/Drive Panel" || fail "the panel did not bind its socket"
  LOCKPAD_SIMULATION=$world "$PLUGMON" &
  plugmon_pid=$!
  pids+=("$plugmon_pid")
  wait_for test -S "$folder/control" || fail "plugmon did not open the world's control socket"
}

stop_all() {
  local world=$1
  "$LOCKPAD_SIM" "$world" close
  wait "$plugmon_pid" || fail "plugmon ended with $?"
  kill -TERM "$panel_pid"
  wait "$panel_pid" || fail "the panel ended with $? on SIGTERM"
  if [ -n "$recorder_pid" ]; then
    kill "$recorder_pid"
    wait "$recorder_pid" || true
    recorder_pid=
  fi
}

echo "--- a locked disk: arrival, removal, arrival and Unlock"
world=$(new_world locked)
record="$scratch/locked.jsonl"
# The second notification is answered with Unlock, as a user would.
start_recorder "$record" --invoke unlock --on 2
start_panel_and_plugmon "$world"
wait_for has_lines "$record" '"call":"Notify"' 1 || fail "no notification on arrival"
first=$(grep -s -F '"call":"Notify"' "$record" | sed -n 1p)
for part in '"summary":"Flash disk locked"' '"body":"User: owner\n' '"actions":["unlock","Unlock"]' \
  '"app_name":"Lockpad"' "\"desktop-entry\":\"$APP_ID\"" '"expire_timeout":0' '"id":1,'; do
  [[ $first == *"$part"* ]] || fail "the arrival's notification lacks $part: $first"
done
"$LOCKPAD_SIM" "$world" pull flash
wait_for has_lines "$record" '"call":"CloseNotification","id":1}' 1 ||
  fail "the notification was not withdrawn on removal"
"$LOCKPAD_SIM" "$world" plug flash
wait_for has_lines "$record" '"call":"Notify"' 2 || fail "no notification on the second arrival"
wait_for test -e "$scratch/started" || fail "Unlock did not start the program"
[ -e "$scratch/started" ] && [ "$(cat "$scratch/started")" = "started token=token-2" ] ||
  fail "Unlock started: $(cat "$scratch/started" 2>/dev/null)"
"$LOCKPAD_SIM" "$world" pull flash
stop_all "$world"
[ "$(lines "$record" '"call":"Notify"')" = 2 ] || fail "notifications: $(cat "$record")"
# The service closed the second one when Unlock was chosen: nothing to withdraw.
[ "$(lines "$record" '"call":"CloseNotification"')" = 1 ] || fail "withdrawals: $(cat "$record")"
if [ -e "$scratch/started" ] && [ "$(wc -l <"$scratch/started")" != 1 ]; then
  fail "the program started more than once"
fi
[ ! -e "${world%.json}/Drive Panel" ] || fail "the panel left its socket behind"
[ -s "${world%.json}/bus-trace.jsonl" ] || fail "the panel read nothing from the disk"
rm -f "$scratch/started"

echo "--- a disk unlocked already"
world=$(new_world unlocked)
out=$(printf 'demo\n' | "$LOCKPAD" --text --simulate="$world" 2>&1) || true
[[ $out == *"Password verify successfully !!!"* ]] || fail "the login before the test failed: $out"
record="$scratch/unlocked.jsonl"
start_recorder "$record" --invoke unlock
start_panel_and_plugmon "$world"
wait_for has_lines "$record" '"call":"Notify"' 1 || fail "no notification on arrival"
note=$(grep -s -F '"call":"Notify"' "$record" | sed -n 1p)
for part in '"summary":"Flash disk unlocked"' '"body":"User: owner\n' '"actions":[]'; do
  [[ $note == *"$part"* ]] || fail "the unlocked disk's notification lacks $part: $note"
done
"$LOCKPAD_SIM" "$world" pull flash
wait_for has_lines "$record" '"call":"CloseNotification"' 1 ||
  fail "the notification was not withdrawn on removal"
stop_all "$world"
[ ! -e "$scratch/started" ] || fail "lockpad was started for an unlocked disk"

echo "--- no notification service"
world=$(new_world silent)
start_panel_and_plugmon "$world"
"$LOCKPAD_SIM" "$world" pull flash
"$LOCKPAD_SIM" "$world" plug flash
"$LOCKPAD_SIM" "$world" pull flash
# plugmon has sent its four notices once the world records them; a second
# lets the panel take the last ones.
wait_for has_lines "${world%.json}/drive-panel.jsonl" '"code"' 4 || fail "plugmon sent too little"
sleep 1
stop_all "$world"
err="$(dirname "$world")/panel.err"
said=$(lines "$err" "no desktop notification service")
[ "$said" = 1 ] || fail "the missing service was told $said times: $(cat "$err")"
[ ! -s "${world%.json}/bus-trace.jsonl" ] || fail "the disk was read without a service to tell"
[ ! -e "$scratch/started" ] || fail "a program was started without a service"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all companion checks passed"
