// `vorl merge-jsonl OUT PART...`: the JSON lines of many runs over one
// library (the shards of a job array) joined into one file, one line per
// file, as one run over the whole library would have written them.
#pragma once

namespace vorl_cli {

// `arguments` are those after "merge-jsonl".  Returns the exit status,
// having said what it did or what it refused on standard error.
int merge_json_lines(int count, char** arguments);

} // namespace vorl_cli
