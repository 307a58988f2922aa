#!/usr/bin/env bash
# Starts (or stops) a private D-Bus system bus and an Avahi daemon that only sees the loopback
# interface, so Bonjour tests publish and browse without a packet leaving the machine.
#
#   avahi-env.sh start <statedir>   always exits 0; writes <statedir>/bus-address when both
#                                   daemons run, else <statedir>/unavailable with the reason
#   avahi-env.sh stop <statedir>    stops both daemons by their recorded pids
#
# Tests point DBUS_SYSTEM_BUS_ADDRESS at the content of bus-address, and skip when it is absent.
set -u

usage() {
  echo "usage: $0 start|stop <statedir>" >&2
  exit 2
}

[ $# -eq 2 ] || usage
action=$1
state=$2

stop_pid() {
  local file=$1 pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  case "$pid" in '' | *[!0-9]*) return 0 ;; esac
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop_all() {
  stop_pid "$state/avahi.pid"
  stop_pid "$state/dbus.pid"
  rm -f "$state/bus-address" "$state/bus.socket"
}

unavailable() {
  echo "$1" >"$state/unavailable"
  echo "avahi-env: $1" >&2
  stop_all
  exit 0
}

case "$action" in
start)
  mkdir -p "$state"
  stop_all
  rm -f "$state/unavailable"

  dbus_daemon=$(command -v dbus-daemon || true)
  avahi_daemon=$(command -v avahi-daemon || PATH=$PATH:/usr/sbin:/sbin command -v avahi-daemon || true)
  [ -n "$dbus_daemon" ] || unavailable "dbus-daemon is not installed"
  [ -n "$avahi_daemon" ] || unavailable "avahi-daemon is not installed"
  [ "$(id -u)" -eq 0 ] || unavailable "avahi-daemon needs root for its pid file"
  if "$avahi_daemon" --check 2>/dev/null; then
    unavailable "another avahi-daemon is already running"
  fi

  policy_dirs=""
  for dir in /usr/share/dbus-1/system.d /etc/dbus-1/system.d; do
    [ -d "$dir" ] && policy_dirs="$policy_dirs  <includedir>$dir</includedir>
"
  done
  cat >"$state/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$state/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
$policy_dirs</busconfig>
CONF

  cat >"$state/avahi-daemon.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
disable-publishing=no
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no

[reflector]
enable-reflector=no
CONF

  "$dbus_daemon" --nofork --nopidfile --config-file="$state/dbus.conf" \
    >"$state/dbus.log" 2>&1 &
  echo $! >"$state/dbus.pid"
  address="unix:path=$state/bus.socket"
  for _ in $(seq 1 50); do
    [ -S "$state/bus.socket" ] && break
    sleep 0.1
  done
  [ -S "$state/bus.socket" ] || unavailable "dbus-daemon did not start (see $state/dbus.log)"

  DBUS_SYSTEM_BUS_ADDRESS=$address "$avahi_daemon" --no-drop-root --no-chroot --no-rlimits \
    --no-proc-title -f "$state/avahi-daemon.conf" >"$state/avahi.log" 2>&1 &
  echo $! >"$state/avahi.pid"
  for _ in $(seq 1 100); do
    if grep -q "Server startup complete" "$state/avahi.log" 2>/dev/null; then
      echo "$address" >"$state/bus-address"
      exit 0
    fi
    kill -0 "$(cat "$state/avahi.pid")" 2>/dev/null || break
    sleep 0.1
  done
  unavailable "avahi-daemon did not start: $(tail -n 3 "$state/avahi.log" 2>/dev/null | tr '\n' ' ')"
  ;;
stop)
  stop_all
  exit 0
  ;;
*)
  usage
  ;;
esac
