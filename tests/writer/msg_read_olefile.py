"""Reads an MSG file with Python's olefile, an independent reader of the
compound-file container, and prints what it found as KEY=JSON lines:
the container's version and sector sizes, the root class id, every storage
and stream, every UTF-16 string stream decoded, each property stream's
header, every property entry whose size does not match its stream, and
every storage whose children's tree breaks the container's rules (siblings
ordered by name length, then by upper-cased name; a black root, no red node
under a red one, as many black nodes on every path).
Attachment data streams are written to OUTDIR/<storage path>.bin.

With --summary (for files of thousands of entries, which olefile looks up
one by one) only the number of storages and streams, the tree faults and
the texts of the named UTF-16 streams are printed.

/usr/bin/python3 msg_read_olefile.py FILE OUTDIR [--summary STREAM...]
"""
import json
import os
import struct
import sys

import olefile

RED = 0  # colour byte of a red directory entry; black is 1


def emit(key, value):
    sys.stdout.write(key + "=" + json.dumps(value, ensure_ascii=False) + "\n")


def header_size(storage_path, is_root):
    if is_root:
        return 32
    if storage_path and storage_path[-1] == "__substg1.0_3701000D":
        return 24
    return 8


def sibling_key(entry):
    return (len(entry.name), entry.name.upper())


def in_order(entries, sid, out, red_parent=False, depth=0):
    """Appends the siblings of a tree in order. Returns whether the colours
    keep the rules (no red node under a red one, as many black nodes on
    every path) and the tree's black height."""
    if sid == olefile.NOSTREAM:
        return True, 1
    if depth > len(entries):
        return False, 0
    entry = entries[sid]
    red = entry.color == RED
    ok = not (red and red_parent)
    left_ok, left_black = in_order(entries, entry.sid_left, out, red, depth + 1)
    out.append(entry)
    right_ok, right_black = in_order(entries, entry.sid_right, out, red, depth + 1)
    ok = ok and left_ok and right_ok and left_black == right_black
    return ok, left_black + (0 if red else 1)


def check_trees(ole):
    for entry in ole.direntries:
        if entry is None or entry.sid_child == olefile.NOSTREAM:
            continue
        siblings = []
        colours_ok, _ = in_order(ole.direntries, entry.sid_child, siblings)
        if ole.direntries[entry.sid_child].color == RED:
            colours_ok = False
        keys = [sibling_key(s) for s in siblings]
        if keys != sorted(keys) or len(set(keys)) != len(keys):
            emit("unsorted", entry.name)
        if not colours_ok:
            emit("badColours", entry.name)


def summary(ole, streams):
    entries = ole.listdir(streams=True, storages=True)
    storages = sum(1 for e in ole.direntries if e is not None and e.entry_type == olefile.STGTY_STORAGE)
    stream_count = sum(1 for e in ole.direntries if e is not None and e.entry_type == olefile.STGTY_STREAM)
    emit("entries", len(entries))
    emit("storages", storages)
    emit("streams", stream_count)
    for name in streams:
        emit("text." + name, ole.openstream(name).read().decode("utf-16-le"))
    check_trees(ole)


def main():
    path, out_dir = sys.argv[1], sys.argv[2]
    if not olefile.isOleFile(path):
        emit("error", "not a compound file")
        return 1
    ole = olefile.OleFileIO(path)
    if len(sys.argv) > 3 and sys.argv[3] == "--summary":
        summary(ole, sys.argv[4:])
        ole.close()
        return 0
    emit("version", ole.dll_version)
    emit("sectorSize", ole.sector_size)
    emit("miniSectorSize", ole.mini_sector_size)
    emit("rootClsid", ole.root.clsid)

    entries = ole.listdir(streams=True, storages=True)
    for entry in sorted(entries):
        kind = ole.get_type(entry)
        key = "/".join(entry)
        if kind == olefile.STGTY_STORAGE:
            emit("storage", key)
            continue
        emit("stream", [key, ole.get_size(entry)])
        name = entry[-1]
        if name.startswith("__substg1.0_") and name.endswith("001F") and "-" not in name:
            emit("text." + key, ole.openstream(entry).read().decode("utf-16-le"))
        if name == "__substg1.0_37010102":
            with open(os.path.join(out_dir, "/".join(entry[:-1]).replace("/", "_") + ".bin"), "wb") as out:
                out.write(ole.openstream(entry).read())

    # Every property entry against the stream it names.
    checked = 0
    for entry in entries:
        if entry[-1] != "__properties_version1.0":
            continue
        storage = entry[:-1]
        data = ole.openstream(entry).read()
        start = header_size(storage, len(storage) == 0)
        emit("header." + "/".join(storage), data[:start].hex())
        for offset in range(start, len(data) - 15, 16):
            tag, flags, size = struct.unpack_from("<III", data, offset)
            prop_type = tag & 0xFFFF
            stream = storage + ["__substg1.0_%08X" % tag]
            if prop_type in (0x001F, 0x001E, 0x0102, 0x0048) or prop_type & 0x1000:
                checked += 1
                if not ole.exists("/".join(stream)):
                    emit("missingStream", "/".join(stream))
                    continue
                actual = ole.get_size(stream)
                expected = size - (2 if prop_type == 0x001F else 1 if prop_type == 0x001E else 0)
                if actual != expected:
                    emit("sizeMismatch", ["/".join(stream), size, actual])
            elif prop_type == 0x000D:
                checked += 1
                if size != 0xFFFFFFFF or ole.get_type("/".join(stream)) != olefile.STGTY_STORAGE:
                    emit("badObject", "/".join(stream))
    emit("checkedEntries", checked)
    check_trees(ole)
    ole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
