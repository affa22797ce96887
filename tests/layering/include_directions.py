#!/usr/bin/env python3
"""Checks that every #include in the product code points down the layers.

Layers, lowest first (a folder may include its own files and any lower layer):
  platform < engine, catalogue < writer < export < app/logic + dialogs/logic (the
  window's logic, one library), tools < ui < dialogs < app
The writer reuses the engine's format definitions (tags, ids, CRCs, page
layout). The frame (app/) opens the dialogs; a dialog never includes the
frame's files and reaches it through a small host interface. The window's
controls and dialogs (ui, dialogs) reach the files we write only through
export, never the writer itself; the window reaches the engine's sessions and
the whole-file recovery only through export as well. The libraries below the window
(platform, engine, writer, catalogue, export, the logic folders) never include
a wxWidgets header. Usage: include_directions.py <source root>
"""
import pathlib
import re
import sys

# Longest prefix first, so that app/logic/ wins over app/.
LAYERS = [
    ("app/logic/", 4), ("dialogs/logic/", 4),
    ("platform/", 0),
    ("engine/", 1), ("catalogue/", 1),
    ("writer/", 2),
    ("export/", 3),
    ("tools/", 4),
    ("ui/", 5),
    ("dialogs/", 6),
    ("app/", 7),
]
# Window folders that may not include these lower layers directly.
NOT_FROM_THE_WINDOW = {"ui/": {"writer/"}, "dialogs/": {"writer/"}}
# The window (and its logic) reaches a source only through export's source
# object (export/source/recovery_source.h): it includes no engine header and
# never names the engine's session.
WINDOW = ("app/", "app/logic/", "dialogs/", "dialogs/logic/", "ui/")
SESSION_FOLDERS = ("engine/",)
SESSION_NAME = re.compile(r"\bCPstRecovery\b")
WX_FREE = {"platform/", "engine/", "writer/", "catalogue/", "export/", "app/logic/", "dialogs/logic/"}

# Includes that point the wrong way today, each to be removed by moving code;
# the list only shrinks.
KNOWN_EXCEPTIONS = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def layer_of(path):
    for prefix, rank in LAYERS:
        if path.startswith(prefix):
            return prefix, rank
    return None, None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    faults = []
    used_exceptions = set()
    for prefix, _ in LAYERS:
        for source in sorted((root / prefix).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            relative = source.relative_to(root).as_posix()
            own_prefix, own_rank = layer_of(relative)
            if own_prefix != prefix:
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            if own_prefix in WINDOW and SESSION_NAME.search(text):
                faults.append(f"{relative}: names CPstRecovery (the window holds a RecoverySource)")
            for kind, target in INCLUDE.findall(text):
                if kind == "<":
                    if own_prefix in WX_FREE and target.startswith("wx/"):
                        faults.append(f"{relative}: includes <{target}> below the window")
                    continue
                target_prefix, target_rank = layer_of(target)
                if target_prefix is None or target_prefix == own_prefix:
                    continue
                if own_prefix in WINDOW and target.startswith(SESSION_FOLDERS):
                    faults.append(f"{relative}: includes \"{target}\" "
                                  "(the window reaches a source only through export/)")
                    continue
                if target_prefix in NOT_FROM_THE_WINDOW.get(own_prefix, ()):
                    faults.append(f"{relative}: includes \"{target}\" ({own_prefix} reaches {target_prefix} "
                                  "only through export/)")
                    continue
                if target_rank < own_rank or (own_rank == target_rank and own_prefix.endswith("/logic/")
                                              and target_prefix.endswith("/logic/")):
                    continue
                pair = (relative, target)
                if pair in KNOWN_EXCEPTIONS:
                    used_exceptions.add(pair)
                    continue
                faults.append(f"{relative}: includes \"{target}\" ({own_prefix} may not depend on {target_prefix})")
    for pair in sorted(KNOWN_EXCEPTIONS - used_exceptions):
        faults.append(f"{pair[0]} no longer includes \"{pair[1]}\": remove it from KNOWN_EXCEPTIONS")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the layers, {len(used_exceptions)} known exception(s) left")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
