#!/usr/bin/env python3
"""Checks a `zqglfs --json` document (standard input) against the installed
schema, tools/zqglfs/zqglfs.schema.json (or --schema PATH): every field of
the command's document, of its type, and no other. For `status` also that
each peer_files state goes with its code. Exit 0 when it matches; otherwise
one line per mismatch on standard error and exit 1. With --lines, standard
input holds one document per line, and each mismatch names its line (from
0).

The checker knows the part of JSON Schema the file uses ($ref, type, enum,
const, properties, required, additionalProperties, items, anyOf, oneOf,
not, if/then), so it needs nothing beyond python3.

Usage: check_status_schema.py [--schema PATH] [--command COMMAND] [--lines] < DOCUMENT
"""
import argparse
import json
import os
import sys

TYPES = {"object": dict, "array": list, "string": str, "boolean": bool, "null": type(None)}


def type_ok(value, name):
    if name == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    if name == "number":
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    return isinstance(value, TYPES[name])


def same(a, b):
    # JSON equality: true is not 1.
    return type(a) is type(b) and a == b


class Checker:
    def __init__(self, schema):
        self.root = schema

    def resolve(self, ref):
        node = self.root
        for part in ref.lstrip("#/").split("/"):
            node = node[part]
        return node

    def errors(self, value, schema, where):
        """The mismatches of `value` against `schema`, as (where, what) pairs."""
        if "$ref" in schema:
            return self.errors(value, self.resolve(schema["$ref"]), where)
        found = []
        kinds = schema.get("type")
        if kinds is not None:
            kinds = [kinds] if isinstance(kinds, str) else kinds
            if not any(type_ok(value, k) for k in kinds):
                return [(where, f"{value!r} is not {'/'.join(kinds)}")]
        if "const" in schema and not same(value, schema["const"]):
            found.append((where, f"{value!r} is not {schema['const']!r}"))
        if "enum" in schema and not any(same(value, e) for e in schema["enum"]):
            found.append((where, f"{value!r} is not one of {schema['enum']}"))
        if isinstance(value, dict):
            props = schema.get("properties", {})
            for key in schema.get("required", []):
                if key not in value:
                    found.append((where, f"no field {key}"))
            for key, item in value.items():
                if key in props:
                    found += self.errors(item, props[key], f"{where}.{key}")
                elif schema.get("additionalProperties") is False:
                    found.append((where, f"field {key} is not in the schema"))
        if isinstance(value, list) and "items" in schema:
            for i, item in enumerate(value):
                found += self.errors(item, schema["items"], f"{where}[{i}]")
        if "anyOf" in schema:
            branches = [self.errors(value, s, where) for s in schema["anyOf"]]
            if all(branches):
                found += min(branches, key=len)
        if "oneOf" in schema:
            branches = [self.errors(value, s, where) for s in schema["oneOf"]]
            passed = sum(1 for b in branches if not b)
            if passed == 0:
                found += min(branches, key=len)
            elif passed > 1:
                found.append((where, f"matches {passed} of the schema's alternatives, not one"))
        if "not" in schema and not self.errors(value, schema["not"], where):
            found.append((where, "matches what the schema excludes"))
        if "if" in schema and not self.errors(value, schema["if"], where):
            found += self.errors(value, schema.get("then", {}), where)
        return found


def check(checker, schema, doc, wanted, where):
    errors = checker.errors(doc, schema, where)
    if wanted is not None and (not isinstance(doc, dict) or doc.get("command") != wanted):
        errors.append((f"{where}.command", f"{doc.get('command') if isinstance(doc, dict) else doc!r} is not {wanted}"))
    if isinstance(doc, dict) and doc.get("command") == "status" and isinstance(doc.get("peer_files"), dict):
        pair = (doc["peer_files"].get("state"), doc["peer_files"].get("code"))
        if pair not in (("healthy", 0), ("differs", 1), ("no-copy", -1)):
            errors.append((f"{where}.peer_files", f"state and code disagree: {pair}"))
    return errors


def main():
    here = os.path.dirname(os.path.realpath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", default=os.path.join(here, "..", "zqglfs.schema.json"))
    parser.add_argument("--command", help="the command the document must be of")
    parser.add_argument("--lines", action="store_true", help="one document per line")
    args = parser.parse_args()
    with open(args.schema) as f:
        schema = json.load(f)
    checker = Checker(schema)
    if args.lines:
        docs = [(f"{i}: document", json.loads(line)) for i, line in enumerate(sys.stdin) if line.strip()]
    else:
        docs = [("document", json.load(sys.stdin))]
    errors = []
    for where, doc in docs:
        errors += check(checker, schema, doc, args.command, where)
    for where, what in errors:
        print(f"schema: {where}: {what}", file=sys.stderr)
    return 1 if errors else 0


sys.exit(main())
