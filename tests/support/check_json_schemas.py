#!/usr/bin/env python3
"""Checks every line of a file against the JSON Schema of its "kind".

Usage: check_json_schemas.py SCHEMA_DIR FILE
Each line must be a JSON object whose "kind" names SCHEMA_DIR/KIND.schema.json. Prints each line
that fails and why; the exit status is 1 when any fails.
"""
import json
import pathlib
import sys

import jsonschema


def main() -> int:
    schemas = pathlib.Path(sys.argv[1])
    validators = {}
    for path in schemas.glob("*.schema.json"):
        schema = json.loads(path.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[path.name[: -len(".schema.json")]] = jsonschema.Draft202012Validator(schema)
    failures = 0
    with open(sys.argv[2], "rb") as lines:
        for number, raw in enumerate(lines, 1):
            try:
                text = raw.decode("utf-8")
                obj = json.loads(text)
            except (UnicodeDecodeError, json.JSONDecodeError) as e:
                print(f"line {number}: not a UTF-8 JSON line ({e}): {raw!r}")
                failures += 1
                continue
            kind = obj.get("kind") if isinstance(obj, dict) else None
            if kind not in validators:
                print(f"line {number}: no schema for kind {kind!r}: {text.rstrip()}")
                failures += 1
                continue
            for error in validators[kind].iter_errors(obj):
                path = "/".join(str(p) for p in error.absolute_path)
                print(f"line {number} ({kind}) at '{path}': {error.message}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
