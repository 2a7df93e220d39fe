#!/usr/bin/python3
"""Checks lines of tmx27k-cli --json output against the published schema.

Usage: check_json.py SCHEMA LINES
LINES holds one line per object: the name of the schema's definition, a tab, the JSON text.
Prints each line that does not parse or does not match, with the reason; exit 1 if any.
"""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
failures = 0
checked = 0
for number, line in enumerate(open(sys.argv[2], encoding="utf-8"), 1):
    name, _, text = line.rstrip("\n").partition("\t")
    if name not in schema["$defs"]:
        print(f"line {number}: no definition '{name}'")
        failures += 1
        continue
    validator = jsonschema.Draft202012Validator(
        {"$ref": "#/$defs/" + name, "$defs": schema["$defs"]})
    try:
        document = json.loads(text)
    except ValueError as e:
        print(f"line {number} ({name}): not JSON: {e}: {text}")
        failures += 1
        continue
    for error in validator.iter_errors(document):
        print(f"line {number} ({name}): {error.message} at {list(error.absolute_path)}: {text}")
        failures += 1
    checked += 1
print(f"{checked} objects checked, {failures} failures")
sys.exit(1 if failures else 0)
