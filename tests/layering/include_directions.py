#!/usr/bin/env python3
"""Checks that every #include in the product code points down the layers.

Layers, lowest first (a folder may include its own files and any lower layer):
  platform < engine, catalogue < writer < export < app/logic + dialogs/logic (the
  window's logic, one library), tools < ui < dialogs < app
Inside a folder with sub-folders, the sub-folders are layers of their own
(SUB_LAYERS, lowest first; sub-folders of one rank are independent of each
other):
  engine:  ndb < ltp < items < recovery < session
  export:  engine_client, imap < opening < listing, pdf < saving < source
  tools:   pst_engine, print_helper, pdf_converter (separate programs)
A file of such a folder lies in one of its ranked sub-folders; a new
sub-folder is given its rank here before it is used.
The writer reuses the engine's format definitions (tags, ids, CRCs, page
layout). The frame (app/) opens the dialogs; a dialog never includes the
frame's files and reaches it through a small host interface. The window's
controls and dialogs (ui, dialogs) reach the files we write only through
export, never the writer itself; the window reaches the engine's sessions and
the whole-file recovery only through export as well, and names none of the
engine's types (those its headers declare at namespace scope): it holds
export's handles instead. The libraries below the window
(platform, engine, writer, catalogue, export, the logic folders) never include
a wxWidgets header (<wx/...> or "wx/..."). A quoted include that begins with
"./" or "../" is read from the including file's folder, any other from the
root. A type name is defined once in its namespace across the layers, the
tests and the benchmarks (two definitions would be one type to the linker).
Usage: include_directions.py <source root>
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
# The sub-folders of a folder, by rank: a file may include its own
# sub-folder's files and those of lower ranks.
SUB_LAYERS = {
    "engine/": {"ndb/": 0, "ltp/": 1, "items/": 2, "recovery/": 3, "session/": 4},
    "export/": {"engine_client/": 0, "imap/": 0, "opening/": 1, "listing/": 2, "pdf/": 2, "saving/": 3, "source/": 4},
    "tools/": {"pst_engine/": 0, "print_helper/": 0, "pdf_converter/": 0},
}
# Window folders that may not include these lower layers directly.
NOT_FROM_THE_WINDOW = {"ui/": {"writer/"}, "dialogs/": {"writer/"}}
# The window (and its logic) reaches a source only through export's source
# object (export/source/recovery_source.h): it includes no engine header and
# never names the engine's session.
WINDOW = ("app/", "app/logic/", "dialogs/", "dialogs/logic/", "ui/")
SESSION_FOLDERS = ("engine/",)
SESSION_NAME = re.compile(r"\bCPstRecovery\b")
# Nor does it name any other type of the engine: an item is a ListedItemId, a
# source a RecoverySource. The names are those the engine's headers declare at
# namespace scope (struct, class, union, enum, alias); a type nested in a
# class (a struct Entry of an index) is the class's own and may share its
# name with one of the window's.
ENGINE_TYPES_FROM = "engine/"
# Folders whose types share the program's namespaces besides the layers.
DEFINITIONS_ALSO_IN = ["tests/", "bench/"]
WX_FREE = {"platform/", "engine/", "writer/", "catalogue/", "export/", "app/logic/", "dialogs/logic/"}

# Includes that point the wrong way today, each to be removed by moving code;
# the list only shrinks.
KNOWN_EXCEPTIONS = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# What opens or closes a scope (a namespace with its name), and the
# declarations of types.
DECLARATION = re.compile(
    r"(?:\bnamespace\s+([\w:]*)\s*\{"
    r"|\b(?:struct|class|union|enum(?:\s+(?:class|struct))?)\s+(?:\[\[[^\]]*\]\]\s*|alignas\s*\([^)]*\)\s*)*(\w+)"
    r"|\busing\s+(\w+)\s*="
    r"|[{}()])")
PREPROCESSOR_LINE = re.compile(r"^\s*#.*$", re.M)
RAW_STRING = re.compile(r'R"([^(\s]*)\(')


def word_before(text, end):
    """The run of letters, digits and underscores that ends at end."""
    start = end
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:end]


def last_mark_before(text, end):
    """The last character before end that is not white space ('' if none)."""
    while end > 0 and text[end - 1].isspace():
        end -= 1
    return text[end - 1] if end > 0 else ""


def code_of(text):
    """The text with comments, string and character literals and
    preprocessor lines blanked (line breaks kept), so that only code is
    searched for names."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            raw = RAW_STRING.match(text, i)
            close = text.find(")" + raw.group(1) + '"', i) if raw else -1
            end = n if close < 0 else close + len(raw.group(1)) + 2
        elif text[i] == '"' or (text[i] == "'" and not word_before(text, i)[:1].isdigit()):
            # A quote inside a number (1'000, 0xFF'FF) separates digits; one
            # after a prefix (u8'x', L'x') opens a character literal.
            end = i + 1
            while end < n and text[end] != text[i] and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, n)
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:end]))
        i = end
    return PREPROCESSOR_LINE.sub("", "".join(out))


def namespace_scope_declarations(text):
    """The types a file declares at namespace scope (outside every class,
    function body and parameter list, template parameters left out), in
    order, each as (namespace, name, defined, anonymous): the enclosing
    namespaces joined by "::" ("" for the global one), whether the
    declaration defines the type (it has a body, or is an alias) and whether
    it lies in an anonymous namespace."""
    code = code_of(text)
    scopes = []  # a namespace's name for its braces ("" when anonymous), None for other braces
    parentheses = 0
    for match in DECLARATION.finditer(code):
        token = match.group(0)
        if token.startswith("namespace"):
            scopes.append(match.group(1))
        elif token == "{":
            scopes.append(None)
        elif token == "}":
            if scopes:
                scopes.pop()
        elif token == "(":
            parentheses += 1
        elif token == ")":
            parentheses = max(0, parentheses - 1)
        elif (not parentheses and all(scope is not None for scope in scopes)
              and last_mark_before(code, match.start()) not in ("<", ",")):
            alias = match.group(3)
            defined = alias is not None or opens_body(code, match.end())
            yield "::".join(scopes), match.group(2) or alias, defined, "" in scopes


def opens_body(code, end):
    """Whether the type named just before end is defined there: a body
    follows, after "final", a base clause or an enum's underlying type (not a
    declaration, a variable or a qualified name)."""
    rest = code[end:].lstrip()
    if rest.startswith("final"):
        rest = rest[len("final"):].lstrip()
    if rest.startswith("{"):
        return True
    if not rest.startswith(":") or rest.startswith("::"):
        return False
    body, close = rest.find("{"), rest.find(";")
    return body >= 0 and (close < 0 or body < close)


def namespace_scope_types(text):
    """The names of the types a header declares at namespace scope."""
    return {name for _, name, _, _ in namespace_scope_declarations(text)}


def engine_type_names(root):
    names = set()
    for header in sorted((root / ENGINE_TYPES_FROM).rglob("*.h")):
        names |= namespace_scope_types(header.read_text(encoding="utf-8", errors="replace"))
    return names


def layer_of(path):
    for prefix, rank in LAYERS:
        if path.startswith(prefix):
            return prefix, rank
    return None, None


def sub_layer_of(prefix, path):
    """The sub-folder of path inside prefix and its rank; (None, None) when
    path lies in none of the folder's ranked sub-folders."""
    for sub, rank in SUB_LAYERS.get(prefix, {}).items():
        if path.startswith(prefix + sub):
            return sub, rank
    return None, None


def sub_layer_fault(relative, own_prefix, target):
    """The fault of an include between two files of one folder with
    sub-folders, or None when it points down (or stays in its sub-folder)."""
    own_sub, own_rank = sub_layer_of(own_prefix, relative)
    target_sub, target_rank = sub_layer_of(own_prefix, target)
    if own_sub is None or target_sub is None:
        # The file itself is reported once, by check(); an include of an
        # unranked place is reported here.
        if own_sub is not None:
            return f"{relative}: includes \"{target}\" (outside the ranked sub-folders of {own_prefix})"
        return None
    if own_sub == target_sub or target_rank < own_rank:
        return None
    if target_rank == own_rank:
        return (f"{relative}: includes \"{target}\" ({own_prefix}{own_sub} and {own_prefix}{target_sub} "
                "are independent of each other)")
    return f"{relative}: includes \"{target}\" ({own_prefix}{own_sub} may not depend on {own_prefix}{target_sub})"


def include_target(relative, written):
    """The path, from the root, of the file a quoted include names: a path
    that begins with "./" or "../" is taken from the including file's folder
    (one that leaves the root is no file of ours: None), any other from the
    root, as the build's include path finds it."""
    if not written.startswith(("./", "../")):
        return written
    levels = relative.split("/")[:-1]
    for level in written.split("/"):
        if level == "..":
            if not levels:
                return None
            levels.pop()
        elif level not in (".", ""):
            levels.append(level)
    return "/".join(levels)


def twice_defined_types(root):
    """A fault for each type defined at namespace scope by a second file
    (of the layers, the tests or the benchmarks, which link them): the two
    would be one type to the linker. Types of anonymous namespaces are their
    file's own."""
    faults = []
    defined_in = {}  # (namespace, name) -> the file that defines it first
    for prefix in [prefix for prefix, _ in LAYERS] + DEFINITIONS_ALSO_IN:
        for source in sorted((root / prefix).rglob("*")):
            relative = source.relative_to(root).as_posix()
            if source.suffix not in (".h", ".cpp") or (prefix in dict(LAYERS) and layer_of(relative)[0] != prefix):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for namespace, name, defined, anonymous in namespace_scope_declarations(text):
                if not defined or anonymous:
                    continue
                first = defined_in.setdefault((namespace, name), relative)
                if first != relative:
                    faults.append(f"{relative}: defines {namespace}::{name}, as {first} does (a type name is "
                                  "defined once in its namespace)")
    return faults


def check(root):
    """The faults of the tree at root (one line each) and how many known
    exceptions are still used."""
    root = pathlib.Path(root)
    faults = []
    used_exceptions = set()
    engine_types = engine_type_names(root)
    engine_type = re.compile(r"\b(?:%s)\b" % "|".join(sorted(engine_types))) if engine_types else None
    for prefix, _ in LAYERS:
        for source in sorted((root / prefix).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            relative = source.relative_to(root).as_posix()
            own_prefix, own_rank = layer_of(relative)
            if own_prefix != prefix:
                continue
            if own_prefix in SUB_LAYERS and sub_layer_of(own_prefix, relative)[0] is None:
                faults.append(f"{relative}: lies in no ranked sub-folder of {own_prefix} (give it a rank in "
                              "SUB_LAYERS)")
            text = source.read_text(encoding="utf-8", errors="replace")
            if own_prefix in WINDOW and SESSION_NAME.search(text):
                faults.append(f"{relative}: names CPstRecovery (the window holds a RecoverySource)")
            elif own_prefix in WINDOW and engine_type is not None:
                named = sorted(set(engine_type.findall(code_of(text))))
                if named:
                    faults.append(f"{relative}: names the engine's {', '.join(named)} (the window holds export's "
                                  "handles)")
            for kind, written in INCLUDE.findall(text):
                # <wx/...> or "wx/...": a wxWidgets header either way.
                if written.startswith("wx/"):
                    if own_prefix in WX_FREE:
                        faults.append(f"{relative}: includes {kind}{written}{'>' if kind == '<' else kind} below "
                                      "the window")
                    continue
                if kind == "<":
                    continue
                target = include_target(relative, written)
                if target is None:
                    continue
                target_prefix, target_rank = layer_of(target)
                if target_prefix is None:
                    continue
                pair = (relative, target)
                if target_prefix == own_prefix:
                    fault = sub_layer_fault(relative, own_prefix, target)
                    if fault is None:
                        continue
                    if pair in KNOWN_EXCEPTIONS:
                        used_exceptions.add(pair)
                        continue
                    faults.append(fault)
                    continue
                if own_prefix in WINDOW and target.startswith(SESSION_FOLDERS):
                    faults.append(f"{relative}: includes \"{target}\" "
                                  "(the window reaches sessions only through export/)")
                    continue
                if target_prefix in NOT_FROM_THE_WINDOW.get(own_prefix, ()):
                    faults.append(f"{relative}: includes \"{target}\" ({own_prefix} reaches {target_prefix} "
                                  "only through export/)")
                    continue
                if target_rank < own_rank or (own_rank == target_rank and own_prefix.endswith("/logic/")
                                              and target_prefix.endswith("/logic/")):
                    continue
                if pair in KNOWN_EXCEPTIONS:
                    used_exceptions.add(pair)
                    continue
                faults.append(f"{relative}: includes \"{target}\" ({own_prefix} may not depend on {target_prefix})")
    faults += twice_defined_types(root)
    for pair in sorted(KNOWN_EXCEPTIONS - used_exceptions):
        faults.append(f"{pair[0]} no longer includes \"{pair[1]}\": remove it from KNOWN_EXCEPTIONS")
    return faults, len(used_exceptions)


def main():
    faults, exceptions_left = check(sys.argv[1] if len(sys.argv) > 1 else ".")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s) against the layers, {exceptions_left} known exception(s) left")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
