#!/bin/bash
# One task of a Slurm job array drawing its share of a library with vorl:
# its pictures go into REPORT/images, its analysis into a part of its own,
# REPORT/part-K.jsonl, which a task run again resumes from.
#
#   sbatch --array=0-15 vorl-array.sbatch LIBRARY REPORT [VORL OPTION...]
#   sbatch --dependency=afterany:JOBID vorl-merge.sbatch REPORT
#
# A task that failed or was cancelled is run again with the array's size,
# so that it takes the same share:
#   VORL_SHARDS=16 sbatch --array=5 vorl-array.sbatch LIBRARY REPORT
# VORL names the program where it is not on the PATH.  Copyright (C) the
# vorl authors.  GPL-3.0-or-later.
#SBATCH --job-name=vorl
#SBATCH --cpus-per-task=4
#SBATCH --output=vorl-%A_%a.log
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=0-N vorl-array.sbatch LIBRARY REPORT [VORL OPTION...]" >&2
    exit 2
fi
library=$1
report=$2
shift 2
mkdir -p "$report"
# One file per core the task was given, all of them sharing the cores.
exec "${VORL:-vorl}" --shard=slurm ${VORL_SHARDS:+--shard-count="$VORL_SHARDS"} \
    -j "${SLURM_CPUS_PER_TASK:-1}" -r --report="$report" --jsonl="$report/part-$SLURM_ARRAY_TASK_ID.jsonl" \
    "$@" "$library"
