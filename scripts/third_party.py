#!/usr/bin/env python3
"""Licence notices and the SBOM of the shipped programs, from packaging/third-party.tsv.

  third_party.py copyright-stanzas TABLE PLATFORM
      DEP-5 stanzas (Files, Copyright, License and the licence texts) for the components
      compiled into PLATFORM's programs, taken from the Debian copyright files of the packages
      that provided them.
  third_party.py notices TABLE PLATFORM
      THIRD-PARTY-NOTICES.txt: each component of PLATFORM with its version and licence, then
      the whole Debian copyright file of its package (every notice it asks to be carried).
  third_party.py sbom TABLE VERSION CREATED COMMIT ARTEFACT...
      An SPDX 2.3 JSON document: this project's sources, every component of the table, and
      the release files with their SHA-256.

Everything written depends only on the table, the installed packages and the arguments, so
the same tree on the same system gives the same bytes.
"""
import hashlib
import json
import os
import subprocess
import sys

COLUMNS = ("component", "package", "spdx", "debian_licence", "platforms", "use", "files")


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) != len(COLUMNS):
                sys.exit(f"{path}:{number}: {len(cells)} columns, {len(COLUMNS)} expected")
            row = dict(zip(COLUMNS, cells))
            row["platforms"] = row["platforms"].split(",")
            rows.append(row)
    return rows


def package_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                            capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout:
        sys.exit(f"third_party.py: package {package} is not installed")
    return result.stdout


def copyright_file(package):
    path = f"/usr/share/doc/{package}/copyright"
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        sys.exit(f"third_party.py: cannot read {path}: {e.strerror}")


def paragraphs(text):
    """The paragraphs of a DEP-5 file, each as a list of (field, lines)."""
    result = []
    for block in text.split("\n\n"):
        fields = []
        for line in block.strip("\n").split("\n"):
            if line[:1] in (" ", "\t") and fields:
                fields[-1][1].append(line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name, [value.strip()]))
        if fields:
            result.append(fields)
    return result


def field(paragraph, name):
    for key, lines in paragraph:
        if key.lower() == name.lower():
            return lines
    return None


def copyright_stanzas(rows, platform):
    out = []
    licences = {}
    for row in rows:
        if platform not in row["platforms"]:
            continue
        if row["debian_licence"] == "-":
            sys.exit(f"third_party.py: {row['component']} needs a Debian licence name for {platform}")
        paras = paragraphs(copyright_file(row["package"]))
        main = next((p for p in paras if field(p, "Files") == ["*"]), None)
        if main is None:
            sys.exit(f"third_party.py: no 'Files: *' paragraph in {row['package']}'s copyright file")
        holders = field(main, "Copyright")
        text = next((p for p in paras if field(p, "License") and field(p, "Files") is None
                     and field(p, "License")[0].lower() == row["debian_licence"].lower()), None)
        if text is None or len(field(text, "License")) < 2:
            sys.exit(f"third_party.py: no text of {row['debian_licence']} in {row['package']}'s copyright file")
        out.append(f"Files: {row['files']}\n"
                   f"Copyright: " + "\n".join(holders) + "\n"
                   f"License: {row['debian_licence']}\n"
                   f"Comment: {row['component']}, {row['use']}; from Debian package "
                   f"{row['package']} {package_version(row['package'])}.\n")
        licences[row["debian_licence"]] = "\n".join(field(text, "License")[1:])
    for name in sorted(licences):
        out.append(f"License: {name}\n{licences[name]}\n")
    return "\n".join(out)


def notices(rows, platform):
    ruler = "=" * 78
    out = ["Third-party software in the Corvale firmware updater's Windows programs",
           "",
           "The programs corvale-fwupdater.exe and corvale-fwupdate.exe contain the following",
           "third-party software. Each part's copyright notices and licence terms follow, as",
           "Debian, whose packages the programs were built from, records them.",
           ""]
    selected = [r for r in rows if platform in r["platforms"]]
    for row in selected:
        out.append(f"- {row['component']} {package_version(row['package'])} ({row['spdx']}): {row['use']}")
    for row in selected:
        out += ["", ruler,
                f"{row['component']}",
                f"Version: {package_version(row['package'])} (Debian package {row['package']})",
                f"Licence: {row['spdx']}",
                f"Used as: {row['use']}",
                ruler, "",
                copyright_file(row["package"]).rstrip("\n")]
    return "\n".join(out) + "\n"


def spdx_id(name):
    return "SPDXRef-Package-" + "".join(c if c.isalnum() or c in ".-" else "-" for c in name)


def sbom(rows, version, created, commit, artefacts):
    project = spdx_id("corvale-fwupdater")
    packages = [{
        "SPDXID": project,
        "name": "corvale-fwupdater",
        "versionInfo": version,
        "sourceInfo": f"git commit {commit}",
        "supplier": "Organization: Corvale",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "LicenseRef-Corvale-terms-of-use",
        "licenseDeclared": "LicenseRef-Corvale-terms-of-use",
        "copyrightText": "Copyright 2026 Corvale",
        "primaryPackagePurpose": "SOURCE",
        "comment": "The sources of corvale-fwupdater.exe and corvale-fwupdate, at the commit the release was built from.",
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": project}]
    refs = set()
    for row in rows:
        ident = spdx_id(row["component"])
        packages.append({
            "SPDXID": ident,
            "name": row["component"],
            "versionInfo": package_version(row["package"]),
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": row["spdx"],
            "licenseDeclared": row["spdx"],
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "LIBRARY",
            "sourceInfo": f"Debian package {row['package']}",
            "comment": f"{row['use']} ({', '.join(row['platforms'])}).",
        })
        relationships.append({"spdxElementId": project, "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": ident})
        refs.update(t for t in row["spdx"].replace("(", " ").replace(")", " ").split()
                    if t.startswith("LicenseRef-"))
    for path in artefacts:
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        name = os.path.basename(path)
        ident = spdx_id(name)
        packages.append({
            "SPDXID": ident,
            "name": name,
            "versionInfo": version,
            "packageFileName": name,
            "supplier": "Organization: Corvale",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "ARCHIVE" if name.endswith(".zip") else "INSTALL",
        })
        relationships.append({"spdxElementId": ident, "relationshipType": "GENERATED_FROM",
                              "relatedSpdxElement": project})
    extracted = [{"licenseId": "LicenseRef-Corvale-terms-of-use", "name": "Corvale terms of use",
                  "extractedText": "The terms of use shown by the programs (resources/ui/agreement/terms_en.txt)."}]
    if "LicenseRef-Public-Domain" in refs:
        extracted.append({"licenseId": "LicenseRef-Public-Domain", "name": "Public domain",
                          "extractedText": "Parts of this component are in the public domain."})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"corvale-fwupdater-{version}",
        "documentNamespace": f"https://corvale.invalid/spdx/corvale-fwupdater-{version}",
        "creationInfo": {"created": created, "creators": ["Tool: corvale scripts/third_party.py"]},
        "packages": packages,
        "relationships": relationships,
        "hasExtractedLicensingInfos": extracted,
    }
    return json.dumps(document, indent=2, sort_keys=True) + "\n"


def main(argv):
    if len(argv) >= 3 and argv[0] == "copyright-stanzas":
        sys.stdout.write(copyright_stanzas(read_table(argv[1]), argv[2]))
    elif len(argv) >= 3 and argv[0] == "notices":
        sys.stdout.write(notices(read_table(argv[1]), argv[2]))
    elif len(argv) >= 5 and argv[0] == "sbom":
        sys.stdout.write(sbom(read_table(argv[1]), argv[2], argv[3], argv[4], argv[5:]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
