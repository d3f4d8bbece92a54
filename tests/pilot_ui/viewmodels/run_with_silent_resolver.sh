#!/usr/bin/env bash
# Runs a command in a network and mount namespace of its own whose name server is a silent one on
# loopback: only loopback (up), and /etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf replaced
# (bind mounts seen inside the namespace only) so that every host-name look-up asks 127.0.0.1 port
# 53, where the command itself listens and never answers. The machine's resolver is never asked.
# Exits 77 (skipped) when no such namespace can be made here.
set -u
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  echo "skipped: unshare or ip is missing, cannot make a namespace"
  exit 77
fi
if [ "$(id -u)" -eq 0 ]; then
  namespace=(unshare -n -m)
else
  namespace=(unshare -r -n -m)
fi
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "skipped: no rights to make a network and mount namespace"
  exit 77
fi
if [ ! -e /etc/resolv.conf ] || [ ! -e /etc/hosts ] || [ ! -e /etc/nsswitch.conf ]; then
  echo "skipped: /etc/resolv.conf, /etc/hosts or /etc/nsswitch.conf missing, nothing to bind over"
  exit 77
fi
folder=$(mktemp -d)
# One try of two seconds per question: the program must not wait for it.
printf 'nameserver 127.0.0.1\noptions timeout:2 attempts:1\n' >"$folder/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$folder/hosts"
printf 'hosts: files dns\n' >"$folder/nsswitch.conf"
"${namespace[@]}" -- bash -c '
  folder=$1; shift
  ip link set lo up || { echo "loopback set-up failed"; exit 1; }
  for file in resolv.conf hosts nsswitch.conf; do
    mount --bind "$folder/$file" "/etc/$file" || { echo "bind mount over /etc/$file failed"; exit 1; }
  done
  exec env XELT_SILENT_NAME_SERVER=127.0.0.1:53 "$@"' namespace "$folder" "$@"
status=$?
rm -rf "$folder"
exit $status
