#!/usr/bin/env bash
# Runs a command inside a network namespace of its own: only loopback, up, with routes for the
# multicast range and the broadcast address on it, so that nothing the command joins or sends
# leaves it. Exits 77 (skipped) when no namespace can be made here (needs root or CAP_SYS_ADMIN,
# unshare and ip).
set -u
if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  echo "skipped: unshare or ip is missing, cannot make a network namespace"
  exit 77
fi
outer=$(readlink /proc/self/ns/net)
if ! unshare -n true 2>/dev/null; then
  echo "skipped: no rights to make a network namespace (run as root)"
  exit 77
fi
exec unshare -n -- env XELT_OUTER_NETNS="$outer" bash -c '
  ip link set lo up && ip route add 224.0.0.0/4 dev lo && ip route add 255.255.255.255/32 dev lo || { echo "network namespace set-up failed"; exit 1; }
  exec "$@"' netns "$@"
