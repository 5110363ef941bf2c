#!/usr/bin/env python3
"""check_json.py SCHEMA: every line of standard input is one JSON object
valid against SCHEMA (vorl's analysis schema); prints what is wrong with
each line that is not and exits 1."""
import json
import sys

import jsonschema

with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
wrong = 0
lines = sys.stdin.read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
else:
    print("the last line does not end in a newline")
    wrong += 1
for number, line in enumerate(lines, 1):
    try:
        value = json.loads(line)
    except ValueError as e:
        print(f"line {number}: not JSON: {e}")
        wrong += 1
        continue
    for error in validator.iter_errors(value):
        print(f"line {number}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
        wrong += 1
sys.exit(1 if wrong else 0)
