#!/bin/bash
# After the array: the parts joined into REPORT/analysis.jsonl, and the
# report's page made from them, nothing drawn again.
#
#   sbatch --dependency=afterany:JOBID vorl-merge.sbatch REPORT
#
# Copyright (C) the vorl authors.  GPL-3.0-or-later.
#SBATCH --job-name=vorl-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=vorl-merge-%j.log
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: sbatch vorl-merge.sbatch REPORT" >&2
    exit 2
fi
report=$1
vorl=${VORL:-vorl}
"$vorl" merge-jsonl "$report/analysis.jsonl" "$report"/part-*.jsonl
exec "$vorl" --report="$report"
