#!/usr/bin/env python3
"""Fails when a library includes one above it, or a project header pulls in a heavy third-party header.

The libraries stand in one direction: base <- platform <- core <- companion <- app, ui on base alone,
the desktop front end (ui/qt) above app, the daemons and the tools beside app on core, never on app. Heavy headers (JSON parser, OpenSSL, ICU,
GoogleTest, SQLite, the property-list, PDF, D-Bus and desktop toolkits) belong in sources, so that a
change to a record does not recompile them everywhere.

  scripts/check-layers.py [repository root]
"""

import pathlib
import re
import sys

# The top-level folders each folder may include from.
ALLOWED = {
    "base": {"base"},
    "platform": {"base", "platform"},
    "core": {"base", "platform", "core"},
    "companion": {"base", "platform", "core", "companion"},
    "ui": {"base", "ui"},
    # The desktop front end draws the application's scenes, so it stands above app.
    "ui/qt": {"base", "platform", "core", "companion", "ui", "app"},
    "app": {"base", "platform", "core", "companion", "ui", "app", "generated"},
    "daemons": {"base", "platform", "core", "daemons", "generated"},
    "tools": {"base", "platform", "core", "tools", "generated"},
    # The benchmark measures the companion link too; like the other tools it never reaches app.
    "tools/bench": {"base", "platform", "core", "companion", "tools", "generated"},
}
HEAVY_HEADER = re.compile(
    r"#\s*include\s*<(nlohmann/|openssl/|unicode/|gtest/|gmock/|sqlite3\.h|plist/|cairo|pango|systemd/|Q[A-Z]|qt)")
PROJECT_INCLUDE = re.compile(r'#\s*include\s*"([a-z]+)/')
SOURCE_SUFFIXES = {".cpp", ".hpp"}


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = []
    for folder, allowed in ALLOWED.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root)
            # A folder with its own entry is checked under that entry.
            if any(other != folder and other.startswith(folder + "/") and relative.as_posix().startswith(other + "/")
                   for other in ALLOWED):
                continue
            # The desktop front end is the one place that includes the toolkit.
            toolkit_allowed = relative.parts[:2] == ("ui", "qt")
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
                included = PROJECT_INCLUDE.match(line.strip())
                if included and included.group(1) not in allowed:
                    faults.append(f"{relative}:{number}: {folder}/ includes {included.group(1)}/")
                if path.suffix == ".hpp" and not toolkit_allowed and HEAVY_HEADER.match(line.strip()):
                    faults.append(f"{relative}:{number}: a header includes {line.strip()}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
