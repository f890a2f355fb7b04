#!/usr/bin/env python3
"""The SBOM that scripts/release.sh publishes is a valid SPDX 2.3 document: it passes the
schema (python3-jsonschema), its relationships and licence references resolve, and it gives
each release file's SHA-256. Broken documents fail the same checks.

Usage: sbom_test.py SOURCE_DIR SCHEMA
"""
import copy
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

source, schema_path = sys.argv[1:3]
with open(schema_path, encoding="utf-8") as f:
    validator = jsonschema.Draft7Validator(json.load(f))


def problems(document):
    found = [f"schema: {e.message} at {list(e.path)}" for e in validator.iter_errors(document)]
    ids = {p["SPDXID"] for p in document.get("packages", [])} | {"SPDXRef-DOCUMENT"}
    for r in document.get("relationships", []):
        for end in (r.get("spdxElementId"), r.get("relatedSpdxElement")):
            if end not in ids:
                found.append(f"relationship names {end}, which the document does not hold")
    declared = {e["licenseId"] for e in document.get("hasExtractedLicensingInfos", [])}
    for p in document.get("packages", []):
        for key in ("licenseConcluded", "licenseDeclared"):
            for token in p.get(key, "").replace("(", " ").replace(")", " ").split():
                if token.startswith("LicenseRef-") and token not in declared:
                    found.append(f"{p['SPDXID']} uses {token}, which the document does not declare")
    return found


with tempfile.TemporaryDirectory() as tmp:
    artefact = os.path.join(tmp, "corvale-fwupdater-9.9.9-windows-x64.zip")
    with open(artefact, "wb") as f:
        f.write(b"release file")
    result = subprocess.run(
        [sys.executable, os.path.join(source, "scripts", "third_party.py"), "sbom",
         os.path.join(source, "packaging", "third-party.tsv"), "9.9.9", "2026-01-02T03:04:05Z",
         "0123456789abcdef", artefact], capture_output=True, text=True)
if result.returncode != 0:
    sys.exit(f"third_party.py sbom failed: {result.stderr}")
sbom = json.loads(result.stdout)

failures = problems(sbom)
release = [p for p in sbom["packages"] if p.get("packageFileName") == os.path.basename(artefact)]
expected = hashlib.sha256(b"release file").hexdigest()
if [c["checksumValue"] for p in release for c in p.get("checksums", [])] != [expected]:
    failures.append("the release file is not listed with its SHA-256")
described = [r for r in sbom["relationships"] if r["relationshipType"] == "DESCRIBES"]
if not described:
    failures.append("the document describes nothing")

# Each broken copy must be refused, or the checks above prove nothing.
def broken(change):
    document = copy.deepcopy(sbom)
    change(document)
    return document

cases = {
    "no spdxVersion": lambda d: d.pop("spdxVersion"),
    "SPDX 2.2": lambda d: d.update(spdxVersion="SPDX-2.2"),
    "a package without a downloadLocation": lambda d: d["packages"][0].pop("downloadLocation"),
    "an unknown relationship": lambda d: d["relationships"][0].update(relationshipType="LINKS"),
    "a relationship to a missing package": lambda d: d["relationships"][0].update(relatedSpdxElement="SPDXRef-gone"),
    "an undeclared LicenseRef": lambda d: d["hasExtractedLicensingInfos"].clear(),
    "an id with a space": lambda d: d["packages"][0].update(SPDXID="SPDXRef-a b"),
    "a local creation time": lambda d: d["creationInfo"].update(created="2026-01-02 03:04:05"),
}
for name, change in cases.items():
    if not problems(broken(change)):
        failures.append(f"a document with {name} passes")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(sbom['packages'])} packages, {len(sbom['relationships'])} relationships checked")
sys.exit(1 if failures else 0)
