#!/usr/bin/env python3
"""Every writable global of the firmware's libraries lies in fw_data or fw_bss,
the sections a power-on lays out again; a global elsewhere would keep its
value from the life before.

    firmware_ram_check.py LLVM_READOBJ LIBRARY...

Fails naming each defined data symbol of the libraries that sits in another
segment than those two or a read-only one (.rodata.*).
"""
import re
import subprocess
import sys


def misplaced(readobj, library):
    text = subprocess.run([readobj, "--sections", "--symbols", library], check=True, capture_output=True,
                          text=True).stdout
    found = []
    for member in re.split(r"\nFile: ", "\n" + text)[1:]:
        name = member.split("\n", 1)[0]
        segments = re.findall(r"Segment \{\s*Name: (\S+)", member)
        for symbol in re.findall(r"Symbol \{(.*?)\n  \}", member, re.S):
            if "Type: DATA" not in symbol or "UNDEFINED" in symbol:
                continue
            index = re.search(r"Segment: 0x([0-9A-Fa-f]+)", symbol)
            segment = segments[int(index.group(1), 16)] if index else "?"
            if segment in ("fw_data", "fw_bss") or segment.startswith(".rodata."):
                continue
            symbol_name = re.search(r"Name: (\S+)", symbol).group(1)
            found.append(f"  {name}: {symbol_name} in {segment}")
    return found


def main(argv):
    readobj, libraries = argv[0], argv[1:]
    found = [line for lib in libraries for line in misplaced(readobj, lib)]
    if found:
        print("firmware globals outside fw_data and fw_bss (not laid out again at power-on):\n" + "\n".join(found))
        return 1
    print(f"every writable global of {len(libraries)} libraries is in fw_data or fw_bss")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
