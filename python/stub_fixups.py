"""Makes the generated type stubs valid Python where the module's signatures
are not: a few functions take a parameter without a default after defaulted
ones (callers pass it by keyword). In the stub such a parameter gets the
default `...`, the stub convention for "has some default", so the file
parses; its type stays as generated.

Usage: python stub_fixups.py STUB.pyi (rewritten in place)."""
import re
import sys

DEF = re.compile(r"^(\s*def \w+\()(.*)(\)\s*(?:->.*)?:\s*)$")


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


def fix_line(line):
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
        elif seen_default:
            p += " = ..."
        fixed.append(p)
    return head + ", ".join(fixed) + tail


def main(path):
    with open(path) as f:
        lines = f.read().split("\n")
    with open(path, "w") as f:
        f.write("\n".join(fix_line(line) for line in lines))


if __name__ == "__main__":
    main(sys.argv[1])
