#!/usr/bin/env python3
"""Checks the bytes of a .deb that make two builds of it the same.

Usage: deb_bytes.py PACKAGE.deb SOURCE_DATE_EPOCH

- every ar member header has mode 100644, owner 0:0 and the time
  SOURCE_DATE_EPOCH, whatever the umask and the clock of the build;
- every file of control.tar and data.tar belongs to root:root and has no
  time later than SOURCE_DATE_EPOCH;
- every gzip file in data.tar (the manual page, the changelog) has no time
  and no file name in its header.
Prints each fault found and exits 1 if there is one."""
import io
import sys
import tarfile


def ar_members(data):
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    at = 8
    while at < len(data):
        header = data[at:at + 60]
        if len(header) < 60 or header[58:60] != b"`\n":
            raise ValueError(f"no ar member header at byte {at}")
        name = header[0:16].decode().strip().rstrip("/")
        size = int(header[48:58])
        fields = {"mtime": header[16:28], "uid": header[28:34], "gid": header[34:40],
                  "mode": header[40:48]}
        fields = {key: value.decode().strip() for key, value in fields.items()}
        yield name, fields, data[at + 60:at + 60 + size]
        at += 60 + size + size % 2  # members start on even offsets


def gzip_header_faults(name, content):
    if content[:3] != b"\x1f\x8b\x08":
        return [f"{name}: not a gzip file"]
    faults = []
    if content[3] & 0x08:
        faults.append(f"{name}: the gzip header holds a file name")
    mtime = int.from_bytes(content[4:8], "little")
    if mtime:
        faults.append(f"{name}: the gzip header holds the time {mtime}")
    return faults


def tar_faults(member, content, epoch):
    faults = []
    with tarfile.open(fileobj=io.BytesIO(content)) as archive:
        for entry in archive:
            where = f"{member}: {entry.name}"
            if (entry.uid, entry.gid, entry.uname, entry.gname) != (0, 0, "root", "root"):
                faults.append(f"{where}: owner {entry.uname}:{entry.gname} ({entry.uid}:{entry.gid})")
            if entry.mtime > epoch:
                faults.append(f"{where}: time {entry.mtime}, later than SOURCE_DATE_EPOCH {epoch}")
            if member.startswith("data.tar") and entry.isfile() and entry.name.endswith(".gz"):
                faults += gzip_header_faults(where, archive.extractfile(entry).read())
    return faults


def main():
    package, epoch = sys.argv[1], int(sys.argv[2])
    with open(package, "rb") as file:
        data = file.read()
    faults = []
    names = []
    for name, fields, content in ar_members(data):
        names.append(name)
        wanted = {"mtime": str(epoch), "uid": "0", "gid": "0", "mode": "100644"}
        for key, value in wanted.items():
            if fields[key] != value:
                faults.append(f"ar member {name}: {key} {fields[key]}, not {value}")
        if name.startswith(("control.tar", "data.tar")):
            faults += tar_faults(name, content, epoch)
    if names[:1] != ["debian-binary"] or len(names) != 3:
        faults.append(f"ar members {names}")
    for fault in faults:
        print(f"deb_bytes: {package}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
