#!/usr/bin/env python3
"""Fails when a library includes one above it, or a project header pulls in a heavy third-party header.

The libraries stand in one direction: base <- platform <- core <- companion <- app, ui on base alone,
its Qt renderer (ui/qt) on ui alone, the desktop shell (app/desktop) above app and the renderer, the daemons
and the tools beside app on core, never on app. Only the application's entry point reaches the desktop shell. Heavy headers (JSON parser, OpenSSL, ICU,
GoogleTest, SQLite, the property-list, PDF, D-Bus and desktop toolkits) belong in sources, so that a
change to a record does not recompile them everywhere.

  scripts/check-layers.py [repository root]
"""

import pathlib
import re
import sys

# The layers each layer may include from. A layer is a folder, or a sub-folder with an entry of its own.
ALLOWED = {
    "base": {"base"},
    "platform": {"base", "platform"},
    "core": {"base", "platform", "core"},
    "companion": {"base", "platform", "core", "companion"},
    "ui": {"base", "ui"},
    # The renderer draws node trees; what they mean stays above it.
    "ui/qt": {"base", "ui", "ui/qt"},
    "app": {"base", "platform", "core", "companion", "ui", "app", "generated"},
    # The desktop shell knows the application and draws it through the renderer.
    "app/desktop": {"base", "platform", "core", "companion", "ui", "ui/qt", "app", "app/desktop", "generated"},
    "daemons": {"base", "platform", "core", "daemons", "generated"},
    "tools": {"base", "platform", "core", "tools", "generated"},
    # The benchmark measures the companion link too; like the other tools it never reaches app.
    "tools/bench": {"base", "platform", "core", "companion", "tools", "generated"},
}
HEAVY_HEADER = re.compile(
    r"#\s*include\s*<(nlohmann/|openssl/|unicode/|gtest/|gmock/|sqlite3\.h|plist/|cairo|pango|systemd/|Q[A-Z]|qt)")
PROJECT_INCLUDE = re.compile(r'#\s*include\s*"([a-z]+(?:/[A-Za-z0-9_./-]+)?)"')
# A program's entry point may reach further than its library.
ENTRY_POINTS = {"app/main.cpp": {"app/desktop"}}
# Where the desktop toolkit may be included.
TOOLKIT_LAYERS = {"ui/qt", "app/desktop"}
SOURCE_SUFFIXES = {".cpp", ".hpp"}


def layer_of(included: str) -> str:
    """The layer an included path belongs to: its deepest folder with an entry, else its top folder."""
    folders = [layer for layer in ALLOWED if included.startswith(layer + "/")]
    return max(folders, key=len) if folders else included.split("/")[0]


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
            toolkit_allowed = folder in TOOLKIT_LAYERS
            reach = allowed | ENTRY_POINTS.get(relative.as_posix(), set())
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
                included = PROJECT_INCLUDE.match(line.strip())
                if included and "/" in included.group(1) and layer_of(included.group(1)) not in reach:
                    faults.append(f"{relative}:{number}: {folder}/ includes {layer_of(included.group(1))}/")
                if path.suffix == ".hpp" and not toolkit_allowed and HEAVY_HEADER.match(line.strip()):
                    faults.append(f"{relative}:{number}: a header includes {line.strip()}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
