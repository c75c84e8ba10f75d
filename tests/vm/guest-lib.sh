# Shared by the guest's checks (tests/vm/guest-*-check); sourced, not run.
# Each check script runs as root in the guest with the build folder as its
# first argument, serves a simulated world's flash disk with
# usb-flash-gadget and prints one PASS or FAIL line per check.
set -uo pipefail
bin="$(cd "${1:?build dir}" && pwd)/bin"
unset LOCKPAD_SIMULATION

passed=0
failed=0
check() {  # check NAME COMMAND...: a named check that passes when COMMAND does
  local name="$1"
  shift
  if "$@"; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }
wait_for() { for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done; return 1; }
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# write_world FOLDER: a world with one flash disk of revision 7.79 whose
# stored user is "owner" and password "demo".
write_world() {
  mkdir -p "$1"
  cat > "$1/world.json" <<'JSON'
{
  "interfaces": [
    {"path": "\\\\?\\usbstor#disk&ven_usb2.0&prod_flash_disk&rev_7.79#0000001234&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", "disk": "flash"}
  ],
  "disks": {
    "flash": {"kind": "flash", "blocks": 32768, "vendor": "USB2.0", "product": "Flash Disk",
              "revision": "7.79", "credential": {"user": "owner", "password": "demo"}}
  }
}
JSON
}

# The SCSI disk (sdX) whose revision is $1, or nothing.
disk_of_revision() {
  local block
  for block in /sys/class/block/sd*; do
    [ -e "$block/device/rev" ] || continue
    if [ "$(tr -d ' \n' <"$block/device/rev")" = "$1" ]; then basename "$block"; return 0; fi
  done
  return 1
}

# start_gadget WORLD_JSON: serves the world's flash disk on dummy_udc.0 and
# waits for the kernel to make it a SCSI disk; sets $disk (sdX), $sg (sgN) and
# $gadget (the server's process). Fails, showing the server's log and the
# kernel's, when the disk does not appear.
gadget_udc=/sys/kernel/config/usb_gadget/lockpad/UDC
start_gadget() {
  "$bin/usb-flash-gadget" --world "$1" --udc dummy_udc.0 2>/tmp/gadget.log &
  gadget=$!
  trap 'stop_gadget' EXIT
  disk=""
  for _ in $(seq 1 300); do
    disk=$(disk_of_revision 7.79) && break
    sleep 0.1
  done
  if [ -z "$disk" ]; then
    cat /tmp/gadget.log
    dmesg | tail -30
    return 1
  fi
  sg=$(ls "/sys/class/block/$disk/device/scsi_generic" 2>/dev/null | head -1)
  return 0
}
stop_gadget() {
  [ -n "${gadget:-}" ] || return 0
  kill "$gadget" 2>/dev/null
  wait "$gadget" 2>/dev/null
  gadget=""
  # Its disk is gone once the server has unbound.
  wait_for revision_absent 7.79
}
revision_absent() { ! disk_of_revision "$1" >/dev/null; }

# The plain user the checks log in as: no capability, no group, and only the
# access that is given to it by hand.
user=65534
user_run=/tmp/run-user
mkdir -p -m 700 "$user_run"
chown "$user" "$user_run"
as_user() {
  env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$user_run" HOME="$user_run" LANG=C.UTF-8 \
    setpriv --reuid="$user" --regid="$user" --clear-groups --inh-caps=-all \
    --bounding-set=-all --no-new-privs "$@"
}
# grant_nodes: the owner and mode the project's udev rule gives the user at
# the seat, set by hand: the user may read and write the disk's generic node
# and block node, and nothing else.
grant_nodes() {
  chown "$user" "/dev/$sg" "/dev/$disk"
  chmod 0600 "/dev/$sg" "/dev/$disk"
}
