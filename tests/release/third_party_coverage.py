#!/usr/bin/env python3
"""Every third-party component that the build compiles or links into a shipped program is
named in the SBOM and the Windows notices, and, where the Linux program compiles it in too, in
the Debian package's copyright file.

The components come from the builds themselves, not from packaging/third-party.tsv: the
headers that the programs' objects included (ninja's dependency log) and the archives and
objects that the linker pulls into the two Windows programs (the link run again with
--trace), each mapped to the Debian package that installed it.

Usage: third_party_coverage.py SOURCE_DIR NATIVE_BUILD WINDOWS_BUILD
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

source, native, windows = (os.path.realpath(p) for p in sys.argv[1:4])
table = os.path.join(source, "packaging", "third-party.tsv")
generator = [sys.executable, os.path.join(source, "scripts", "third_party.py")]
failures = []
PROGRAMS = ("src/app/corvale-fwupdater.exe", "src/cli/corvale-fwupdate.exe")
TOOLCHAIN = ("/usr/x86_64-w64-mingw32/", "/usr/lib/gcc/x86_64-w64-mingw32/", "/usr/share/mingw-w64/")


def run(args, cwd=None):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}):\n{result.stderr}")
    return result.stdout


def owners(paths):
    """The Debian package of each path (one dpkg-query for all); a path that no package
    installed is a failure."""
    if not paths:
        return {}
    result = subprocess.run(["dpkg-query", "-S"] + sorted(paths), capture_output=True, text=True)
    found = {}
    for line in result.stdout.splitlines():
        package, path = line.split(": ", 1)
        if path in paths:
            found[path] = package.split(",")[0].strip()
    for path in sorted(set(paths) - set(found)):
        failures.append(f"{path} is compiled or linked in but no Debian package installed it")
    return found


def included_headers(build, object_suffix):
    """Headers outside the source and build trees that the objects of src/ included."""
    headers = set()
    current = None
    for line in run(["ninja", "-C", build, "-t", "deps"]).splitlines():
        if not line.startswith(" "):
            target = line.split(":", 1)[0]
            current = target.startswith("src/") and target.endswith(object_suffix)
        elif current and line.strip():
            path = os.path.realpath(os.path.join(build, line.strip()))
            if not path.startswith((source + "/", build + "/")):
                headers.add(path)
    return headers


def linked_files(build, program):
    """Archives and objects from outside the build that the linker pulls into program."""
    command = run(["ninja", "-C", build, "-t", "commands", program]).splitlines()[-1]
    command = re.sub(r"^:\s*&&\s*|\s*&&\s*:\s*$", "", command)
    args = shlex.split(command)
    with tempfile.TemporaryDirectory() as tmp:
        out = args.index("-o")
        args[out + 1] = os.path.join(tmp, "program.exe")
        args = [a for a in args if not a.startswith("-Wl,--out-implib")] + ["-Wl,--trace"]
        trace = run(args, cwd=build)
    files = set()
    for line in trace.splitlines():
        match = re.match(r"^\((.*)\)", line) or re.match(r"^(\S+\.(?:o|a|obj))$", line.strip())
        if match:
            path = os.path.realpath(os.path.join(build, match.group(1)))
            if not path.startswith(build + "/"):
                files.add(path)
    return files


windows_headers = {h for h in included_headers(windows, ".obj") if not h.startswith(TOOLCHAIN)}
linked = set()
for program in PROGRAMS:
    linked |= linked_files(windows, program)
header_packages = set(owners(windows_headers).values())
link_packages = set(owners(linked).values())
if not header_packages or not link_packages:
    sys.exit(f"nothing found to check: headers {sorted(header_packages)}, libraries {sorted(link_packages)}")
print("compiled in (headers):", ", ".join(sorted(header_packages)))
print("linked statically:", ", ".join(sorted(link_packages)))

# The native program includes the same third-party headers when it compiles them in.
native_headers = included_headers(native, ".o")
linux_packages = set(owners(windows_headers & native_headers).values())
print("compiled into the Linux program:", ", ".join(sorted(linux_packages)))

sbom = json.loads(run(generator + ["sbom", table, "0", "1970-01-01T00:00:00Z", "0"]))
sbom_packages = {p.get("sourceInfo", "").removeprefix("Debian package ") for p in sbom["packages"]}
notices = run(generator + ["notices", table, "windows"])
stanzas = run(generator + ["copyright-stanzas", table, "linux"])
for package in sorted(header_packages | link_packages):
    if package not in sbom_packages:
        failures.append(f"{package} is not in the SBOM")
    if f"(Debian package {package})" not in notices:
        failures.append(f"{package} is not in THIRD-PARTY-NOTICES.txt")
for package in sorted(linux_packages):
    if f"from Debian package {package} " not in stanzas:
        failures.append(f"{package} is not in the Debian package's copyright file")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
