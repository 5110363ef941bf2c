#!/bin/sh
# A Slurm cluster of this one machine, all of it in FOLDER: its own munge
# key and daemon, a controller and a node daemon on ports of their own, a
# configuration, state and spool that nothing else reads.  For the tests
# and the benchmark of vorl's job arrays; needs root (the node daemon
# starts jobs as their users) and Debian's slurmctld, slurmd, munge and
# slurm-client.
# Usage: private_slurm.sh start FOLDER CPUS   (prints the SLURM_CONF to use)
#        private_slurm.sh stop FOLDER
set -eu
command=$1
folder=$2

stop() {
    for daemon in slurmd slurmctld munged; do
        pid_file=$folder/run/$daemon.pid
        [ -f "$pid_file" ] || continue
        pid=$(cat "$pid_file")
        kill "$pid" 2>/dev/null || true
        # Up to ten seconds each, then at once.
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ $tries -lt 100 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$pid_file"
    done
}

if [ "$command" = stop ]; then
    stop
    exit 0
fi
[ "$command" = start ] || { echo "usage: private_slurm.sh start FOLDER CPUS | stop FOLDER" >&2; exit 2; }
cpus=$3
for program in slurmctld slurmd munged mungekey sbatch squeue scontrol; do
    command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin
    command -v "$program" >/dev/null || { echo "private_slurm.sh: no $program (Debian's slurmctld, slurmd, munge, slurm-client)" >&2; exit 3; }
done
[ "$(id -u)" = 0 ] || { echo "private_slurm.sh: the node daemon runs jobs as their users, so it needs root" >&2; exit 3; }

mkdir -p "$folder/munge" "$folder/run" "$folder/state" "$folder/spool" "$folder/log"
chmod 700 "$folder/munge"
# Two ports nothing listens on.
free_port() {
    while :; do
        port=$(( $(od -An -N2 -tu2 /dev/urandom) % 30000 + 20000 ))
        if ! ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
            echo "$port"
            return
        fi
    done
}
controller_port=$(free_port)
node_port=$(free_port)
while [ "$node_port" = "$controller_port" ]; do node_port=$(free_port); done
host=$(hostname -s)

mungekey --create --keyfile="$folder/munge/munge.key" 2>/dev/null ||
    dd if=/dev/urandom of="$folder/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$folder/munge/munge.key"
socket=$folder/munge/munge.socket
munged --force --key-file="$folder/munge/munge.key" --socket="$socket" --pid-file="$folder/run/munged.pid" \
    --log-file="$folder/log/munged.log" --seed-file="$folder/munge/munge.seed"

memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
cat >"$folder/slurm.conf" <<CONF
ClusterName=vorltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$folder/state
SlurmdSpoolDir=$folder/spool/%n
SlurmctldPidFile=$folder/run/slurmctld.pid
SlurmdPidFile=$folder/run/slurmd.pid
SlurmctldLogFile=$folder/log/slurmctld.log
SlurmdLogFile=$folder/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
KillWait=5
MinJobAge=600
SchedulerType=sched/builtin
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=vorl Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
CONF
export SLURM_CONF="$folder/slurm.conf"
slurmctld -f "$SLURM_CONF" -i
slurmd -f "$SLURM_CONF"
# Up when the node takes jobs.
tries=0
until sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed|allocated)'; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then
        echo "private_slurm.sh: the node did not come up in 30 s; see $folder/log" >&2
        stop
        exit 1
    fi
    sleep 0.1
done
echo "$SLURM_CONF"
