#!/usr/bin/env python3
"""Mutation pass over the rules of engine/ and app/: each mutant removes a condition (always
false, always true, negated), flips a comparison or a logical operator, or drops a call; the host
tests that cover the file are built and run against it. A mutant that compiles and leaves every
test passing "lives": a rule that no test holds to.

Run from the repository root after a host build (cmake --preset host; cmake --build --preset host):
    scripts/mutate.py                        # a sample of 40 mutants over engine/ and app/
    scripts/mutate.py --sample 0 app/CommandLine.cpp   # every mutant of one file
    scripts/mutate.py --list                 # the mutants only, nothing built
    scripts/mutate.py --at engine/Install.cpp:120      # the mutants of one line
The source is restored after each mutant, also when the run is interrupted. Survivors are listed
at the end (file:line, operator, the mutated line) and written to build/mutants.txt.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FILES = ["engine/*.cpp", "app/*.cpp"]
# Being reworked elsewhere; left out of the default set.
EXCLUDED = {"engine/Transaction.cpp"}
# Which test executables hold the rules of each folder.
TESTS_FOR = {"engine": ["engine_tests", "app_tests"], "app": ["app_tests"]}

COMPARISONS = [(" == ", " != "), (" != ", " == "), (" < ", " >= "), (" >= ", " < "), (" > ", " <= "),
               (" <= ", " > ")]
LOGICAL = [(" && ", " || "), (" || ", " && ")]
DECLARATION = re.compile(r"^\s*(const\s+)?[\w:<>,\s]+[\s&*]\w+\s*=[^=]")
CALL_STATEMENT = re.compile(r"^(\s*)(?!return\b|if\b|while\b|for\b|switch\b|case\b|delete\b|throw\b)"
                            r"[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*)*\s*\(.*\);\s*$")


def balanced_condition(line, start):
    """The end of the parenthesised condition opening at line[start] == '(' (exclusive), or -1."""
    depth = 0
    for i in range(start, len(line)):
        if line[i] == "(":
            depth += 1
        elif line[i] == ")":
            depth -= 1
            if depth == 0:
                return i + 1
    return -1


def mutants_of(path):
    """Every mutant of one source file as (line number, operator, new line)."""
    found = []
    with open(os.path.join(ROOT, path)) as source:
        lines = source.read().split("\n")
    for number, line in enumerate(lines, 1):
        code = line.split("//")[0]
        if code.strip().startswith(("#", "*", "static_assert")) or '"' in code and code.count('"') % 2:
            continue
        for match in re.finditer(r"\b(if|while) \(", code):
            open_at = match.end() - 1
            close_at = balanced_condition(code, open_at)
            if close_at < 0 or "constexpr" in code[open_at:close_at] or ";" in code[open_at:close_at]:
                continue
            condition = code[open_at + 1:close_at - 1]
            if DECLARATION.match(condition):
                continue  # "if (const T name = ...)": no expression to negate
            found.append((number, "negate condition", line[:open_at] + "(!(" + condition + "))" + line[close_at:]))
            if match.group(1) == "if":
                found.append((number, "condition always false", line[:open_at] + "(false)" + line[close_at:]))
                found.append((number, "condition always true", line[:open_at] + "(true)" + line[close_at:]))
        stripped = re.sub(r'"[^"]*"', lambda m: "\0" * len(m.group(0)), code)
        for old, new in COMPARISONS + LOGICAL:
            at = stripped.find(old)
            while at >= 0:
                kind = "flip comparison" if (old, new) in COMPARISONS else "swap logical operator"
                found.append((number, kind, line[:at] + new + line[at + len(old):]))
                at = stripped.find(old, at + 1)
        if CALL_STATEMENT.match(code) and code.count("(") == code.count(")") and "=" not in code.split("(")[0]:
            found.append((number, "drop call", re.match(r"^\s*", line).group(0) + "static_cast<void>(0);"))
        for old, new in (("return true;", "return false;"), ("return false;", "return true;")):
            if code.strip() == old:
                found.append((number, "flip returned truth", line.replace(old, new)))
    return [(path, n, kind, text) for n, kind, text in found]


def run(command, timeout):
    try:
        done = subprocess.run(command, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout)
        return done.returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def try_mutant(mutant, build, timeout):
    path, number, kind, text = mutant
    full = os.path.join(ROOT, path)
    with open(full) as source:
        original = source.read()
    lines = original.split("\n")
    lines[number - 1] = text
    tests = TESTS_FOR[path.split("/")[0]]
    try:
        with open(full, "w") as source:
            source.write("\n".join(lines))
        if run(["cmake", "--build", build, "-j2", "--target"] + tests, 600) != 0:
            return "does not compile"
        for test in tests:
            binary = os.path.join(build, "tests", path.split("/")[0] if test != "app_tests" else "app", test)
            if not os.path.exists(binary):
                binary = os.path.join(build, "tests", test.split("_")[0], test)
            if run([binary, "--gtest_brief=1"], timeout) != 0:
                return "killed"
        return "lives"
    finally:
        with open(full, "w") as source:
            source.write(original)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", help="sources relative to the root (default: engine/ and app/)")
    parser.add_argument("--sample", type=int, default=40, help="mutants to try, 0 for all (default 40)")
    parser.add_argument("--seed", type=int, default=20, help="seed of the sample (default 20)")
    parser.add_argument("--build", default="build/host", help="host build folder (default build/host)")
    parser.add_argument("--timeout", type=int, default=120, help="seconds a test run may take")
    parser.add_argument("--list", action="store_true", help="list the mutants, build nothing")
    parser.add_argument("--at", action="append", default=[],
                        help="FILE:LINE: only the mutants of that line (may be given again); no sampling")
    arguments = parser.parse_args()

    import glob
    patterns = arguments.files or DEFAULT_FILES
    files = sorted({os.path.relpath(f, ROOT) for p in patterns for f in glob.glob(os.path.join(ROOT, p))})
    if not arguments.files:
        files = [f for f in files if f not in EXCLUDED]
    mutants = [m for f in files for m in mutants_of(f)]
    if arguments.at:
        mutants = [m for m in mutants if f"{m[0]}:{m[1]}" in arguments.at]
    elif arguments.sample and len(mutants) > arguments.sample:
        mutants = sorted(random.Random(arguments.seed).sample(mutants, arguments.sample))
    if arguments.list:
        for path, number, kind, text in mutants:
            print(f"{path}:{number}: {kind}: {text.strip()}")
        return 0

    outcome = {}
    survivors = []
    started = time.time()
    for index, mutant in enumerate(mutants, 1):
        result = try_mutant(mutant, arguments.build, arguments.timeout)
        outcome[result] = outcome.get(result, 0) + 1
        path, number, kind, text = mutant
        print(f"[{index}/{len(mutants)}] {result}: {path}:{number}: {kind}: {text.strip()}", flush=True)
        if result == "lives":
            survivors.append(mutant)
    # The sources are whole again: bring the build back to them.
    run(["cmake", "--build", arguments.build, "-j2", "--target", "engine_tests", "app_tests"], 600)
    print(f"\n{len(mutants)} mutants in {time.time() - started:.0f} s: " +
          ", ".join(f"{count} {name}" for name, count in sorted(outcome.items())))
    with open(os.path.join(ROOT, arguments.build, "mutants.txt"), "w") as report:
        for path, number, kind, text in survivors:
            line = f"{path}:{number}: {kind}: {text.strip()}"
            print("lives: " + line)
            report.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
