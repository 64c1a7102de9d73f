"""Completes the generated type stubs:

- valid Python where the module's signatures are not: a few functions take a
  parameter without a default after defaulted ones (callers pass it by
  keyword). In the stub such a parameter gets the default `...`, the stub
  convention for "has some default", so the file parses; its type stays as
  generated;
- a parameter whose default is None accepts None: its type becomes
  `T | None` (the generator writes the bare type, which strict checkers
  refuse as an implicit Optional);
- lists, dicts and tuples without element types (the module's list and dict
  arguments and results) become `list[typing.Any]`, `dict[str, typing.Any]`
  (keys of the module's dicts are names) and `tuple[typing.Any, ...]`.

Usage: python stub_fixups.py GENERATED.pyi OUTPUT.pyi (the output's directory
is made when missing)."""
import os
import re
import sys

DEF = re.compile(r"^(\s*def \w+\()(.*)(\)\s*(?:->.*)?:\s*)$")
BARE = re.compile(r"(:\s*|->\s*)(list|dict|tuple)(?=\s*(?:[,)=:]|$))")
GENERIC = {"list": "list[typing.Any]", "dict": "dict[str, typing.Any]", "tuple": "tuple[typing.Any, ...]"}
NONE_DEFAULT = re.compile(r"^(\*{0,2}\w+:\s*)(.+?)(\s*=\s*None)$")


def split_top_level(params):
    """The parameters of a signature, split at commas outside brackets."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(params):
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(params[start:i])
            start = i + 1
    parts.append(params[start:])
    return [p.strip() for p in parts if p.strip()]


def has_default(param):
    depth = 0
    for ch in param:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "=" and depth == 0:
            return True
    return False


def bare_generics(text):
    return BARE.sub(lambda m: m.group(1) + GENERIC[m.group(2)], text)


def optional_when_none(param):
    match = NONE_DEFAULT.match(param)
    if not match:
        return param
    name, annotation, default = match.groups()
    if annotation in ("typing.Any", "None") or annotation.endswith("| None") or annotation.startswith("typing.Opt"):
        return param
    return f"{name}{annotation} | None{default}"


def fix_line(line):
    line = bare_generics(line)
    match = DEF.match(line)
    if not match:
        return line
    head, params, tail = match.groups()
    fixed, seen_default = [], False
    for p in split_top_level(params):
        if p.startswith("*") or p == "/":
            seen_default = False if p.startswith("*") else seen_default
            fixed.append(p)
            continue
        if has_default(p):
            seen_default = True
            p = optional_when_none(p)
        elif seen_default:
            p += " = ..."
        fixed.append(p)
    return head + ", ".join(fixed) + tail


def main(source, target):
    with open(source) as f:
        lines = f.read().split("\n")
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "w") as f:
        f.write("\n".join(fix_line(line) for line in lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
