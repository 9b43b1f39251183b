#!/bin/sh
# A loopback sshd of its own for the plan tests that send files to a worker: a host key and a user
# key made for it, a free port on 127.0.0.1, everything inside FOLDER. FOLDER/hosts then holds
# the one ssh login GNU parallel is given (a full ssh command with FOLDER/ssh_config).
#
#   ssh-loopback.sh start FOLDER   starts sshd in the foreground of a background job
#   ssh-loopback.sh stop FOLDER    stops it by the id start wrote to FOLDER/pids
# OWNER_PID: see watch_owner below.
# Exit status 77: a program is missing (the caller skips); 1: sshd did not come up.
set -u
action=$1
dir=$2

stop() {
  [ -f "$dir/pids" ] || return 0
  for pid in $(cat "$dir/pids"); do kill "$pid" 2>/dev/null; done
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    alive=0
    for pid in $(cat "$dir/pids"); do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in $(cat "$dir/pids"); do kill -9 "$pid" 2>/dev/null; done
  rm -f "$dir/pids" "$dir/sshd.pid"
}

# With OWNER_PID set (the test's process), a watcher stops everything once that process is
# gone, should it end without calling stop (killed by a time limit).
watch_owner() {
  [ -n "${OWNER_PID:-}" ] || return 0
  (while kill -0 "$OWNER_PID" 2>/dev/null && [ -f "$dir/pids" ]; do sleep 1; done; stop) </dev/null >/dev/null 2>&1 &
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi

PATH=$PATH:/usr/sbin:/sbin
for program in sshd ssh ssh-keygen rsync; do
  command -v "$program" >/dev/null 2>&1 || { echo "$program is not installed" >&2; exit 77; }
done
sshd_path=$(command -v sshd)

mkdir -p "$dir"
chmod 700 "$dir"
rm -f "$dir/pids" "$dir/sshd.pid"
ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" </dev/null >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key" </dev/null >/dev/null
cp "$dir/user_key.pub" "$dir/authorized_keys"
chmod 600 "$dir/authorized_keys"
# sshd insists on its privilege separation folder.
[ -d /run/sshd ] || mkdir -p /run/sshd

port=$(python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
cat >"$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
MaxStartups 100:30:200
MaxSessions 100
# A sanitizer build's programs need their options on the worker as well (CI runs the suite under
# AddressSanitizer with leak suppressions): the client sends them when they are set.
AcceptEnv ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
CONF
cat >"$dir/ssh_config" <<CONF
Host loopback
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking no
  BatchMode yes
  LogLevel ERROR
  SendEnv ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
CONF
echo "ssh -F $dir/ssh_config loopback" >"$dir/hosts"

"$sshd_path" -D -e -f "$dir/sshd_config" >"$dir/sshd.log" 2>&1 &
echo $! >"$dir/pids"
for _ in $(seq 50); do
  ssh -F "$dir/ssh_config" loopback true 2>/dev/null && { watch_owner; exit 0; }
  sleep 0.1
done
echo "the loopback sshd did not come up; its log:" >&2
cat "$dir/sshd.log" >&2
stop
exit 1
