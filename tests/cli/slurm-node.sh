#!/bin/sh
# A one-node Slurm of its own for the plan tests: munged with a key made for it, slurmctld and
# slurmd on 127.0.0.1 with a slurm.conf made from `slurmd -C`, everything (state, spool, logs,
# sockets, pid files) inside FOLDER, on ports nobody else uses. The daemons run in the
# foreground of background jobs here, so their process ids are known without any pid file.
#
#   slurm-node.sh start FOLDER [MAX_ARRAY_SIZE]   starts them (arrays below MAX_ARRAY_SIZE,
#                                default 1001); FOLDER/env then holds the SLURM_CONF to use
#   slurm-node.sh stop FOLDER    stops them by the ids start wrote to FOLDER/pids
# OWNER_PID: see watch_owner below.
# Exit status 77: a program is missing (the caller skips); 1: the node did not come up.
set -u
action=$1
dir=$2
max_array=${3:-1001}

stop() {
  [ -f "$dir/pids" ] || return 0
  for pid in $(cat "$dir/pids"); do kill "$pid" 2>/dev/null; done
  # Each is given a moment to end, then ended.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    alive=0
    for pid in $(cat "$dir/pids"); do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.2
  done
  for pid in $(cat "$dir/pids"); do kill -9 "$pid" 2>/dev/null; done
  rm -f "$dir/pids" "$dir"/*.pid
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

for program in munged mungekey slurmctld slurmd sbatch squeue scontrol; do
  command -v "$program" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
  command -v "$program" >/dev/null 2>&1 || { echo "$program is not installed" >&2; exit 77; }
done

mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
chmod 700 "$dir/munge"
rm -f "$dir"/*.pid "$dir/pids"
# A key of our own: no other munged on this machine can speak to ours.
mungekey --create --keyfile="$dir/munge/munge.key" --bits=1024 >/dev/null 2>&1 ||
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=128 count=1 2>/dev/null
chmod 400 "$dir/munge/munge.key"
socket="$dir/munge/munge.socket"
munged --foreground --force --key-file="$dir/munge/munge.key" --socket="$socket" \
  --pid-file="$dir/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed" \
  >"$dir/log/munged.out" 2>&1 &
echo $! >>"$dir/pids"

# Two free ports in a row: taken from a range picked by this folder's process id, each tried.
free_port() {
  python3 - "$1" <<'PY'
import socket, sys
start = int(sys.argv[1])
for port in range(start, start + 2000, 2):
    try:
        a = socket.socket(); a.bind(("127.0.0.1", port)); b = socket.socket(); b.bind(("127.0.0.1", port + 1))
        a.close(); b.close(); print(port); break
    except OSError:
        pass
PY
}
port=$(free_port $((20000 + ($$ % 2000) * 10)))
node=$(hostname -s)
# The node as slurmd sees it (CPUs, sockets, memory), given the loopback address.
hardware=$(slurmd -C | head -1 | sed -e "s/^NodeName=[^ ]*/NodeName=$node NodeAddr=127.0.0.1/" -e 's/RealMemory=[0-9]*/RealMemory=1000/')
cat >"$dir/slurm.conf" <<CONF
ClusterName=tessivane-test-$$
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SlurmctldTimeout=30
SlurmdTimeout=30
MessageTimeout=10
KillWait=5
MinJobAge=300
MaxArraySize=$max_array
$hardware State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
echo "SLURM_CONF=$dir/slurm.conf" >"$dir/env"
export SLURM_CONF="$dir/slurm.conf"

for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
slurmctld -D -i -f "$SLURM_CONF" >"$dir/log/slurmctld.out" 2>&1 &
echo $! >>"$dir/pids"
slurmd -D -f "$SLURM_CONF" >"$dir/log/slurmd.out" 2>&1 &
echo $! >>"$dir/pids"

# Up once the node is idle.
for _ in $(seq 150); do
  state=$(sinfo -h -N -o %t 2>/dev/null | head -1)
  case "$state" in idle*) watch_owner; exit 0 ;; esac
  sleep 0.1
done
echo "the one-node Slurm did not come up (node state '$state'); logs in $dir/log" >&2
tail -5 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 2>/dev/null
stop
exit 1
