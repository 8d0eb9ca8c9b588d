#!/usr/bin/env python3
"""Writes a compile-command database with one entry per real source file.

The build compiles most sources in units that include several files each, so
the database CMake writes names only the units. Tools that read it (clangd,
clang-tidy) need the files themselves: each file a unit includes gets the
unit's own command with the unit's path replaced by the file's. The
commands are for clang's tools: what only the units or only g++ need is
left out, and what clang needs is added.

Usage: per_file_compile_commands.py <cmake's compile_commands.json> <output>
"""
import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^#include "([^"]+)"$')
PCH_INCLUDE = re.compile(r'^#include <([^>]+)>$')
# -Wno-subobject-linkage lets files of one unit share anonymous-namespace
# types with headers; compiled alone, a file needs no such allowance.
UNIT_ONLY_FLAGS = {"-Wno-subobject-linkage"}
# Asio turns its coroutines on by g++'s feature macros; clang 14 has the
# coroutines of C++20 without announcing them the way Asio looks for.
CLANG_ADDITIONS = ["-DASIO_HAS_CO_AWAIT=1", "-DASIO_HAS_STD_COROUTINE=1"]


def without_precompiled_header(arguments):
    """g++'s precompiled header is of no use to clang's tools, which refuse it:
    the headers it was made of are included instead."""
    result = []
    i = 0
    while i < len(arguments):
        arg = arguments[i]
        if arg == "-include" and i + 1 < len(arguments) and arguments[i + 1].endswith("cmake_pch.hxx"):
            with open(arguments[i + 1], encoding="utf-8") as header:
                for line in header:
                    match = PCH_INCLUDE.match(line.strip())
                    if match:
                        result += ["-include", match.group(1)]
            i += 2
            continue
        if arg != "-Winvalid-pch":
            result.append(arg)
        i += 1
    return result


def include_dirs(arguments):
    dirs = []
    for i, arg in enumerate(arguments):
        if arg == "-I" and i + 1 < len(arguments):
            dirs.append(arguments[i + 1])
        elif arg.startswith("-I") and len(arg) > 2:
            dirs.append(arg[2:])
    return dirs


def unit_members(unit_path, dirs):
    """The source files a unit includes, by the include path they resolve on."""
    members = []
    with open(unit_path, encoding="utf-8") as unit:
        for line in unit:
            match = INCLUDE.match(line.strip())
            if not match:
                continue
            found = next((os.path.join(d, match.group(1)) for d in dirs
                          if os.path.isfile(os.path.join(d, match.group(1)))), None)
            if found is None:
                raise SystemExit(f"{unit_path}: {match.group(1)} is on none of its include paths")
            members.append(os.path.normpath(found))
    return members


def per_file_entries(entry):
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    unit = entry["file"]
    if f"{os.sep}units{os.sep}" not in unit:
        return [{"directory": entry["directory"],
                 "arguments": arguments[:1] + CLANG_ADDITIONS + arguments[1:], "file": unit}]
    kept = [a for a in without_precompiled_header(arguments) if a not in UNIT_ONLY_FLAGS]
    kept[1:1] = CLANG_ADDITIONS
    entries = []
    for member in unit_members(unit, include_dirs(kept)):
        entries.append({
            "directory": entry["directory"],
            "arguments": [member if a == unit else a for a in kept],
            "file": member,
        })
    return entries


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        database = json.load(f)
    expanded = [e for entry in database for e in per_file_entries(entry)]
    os.makedirs(os.path.dirname(output), exist_ok=True)
    temporary = output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(expanded, f, indent=1)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
