#!/usr/bin/env python3
"""Compiles one firmware source for the web build, as the compiler launcher
of the firmware's libraries: `firmware_cc.py em++ FLAGS... -o OBJ -c SOURCE`.

The chip and the native host compile the firmware with
-fexec-charset=CP1251, which clang does not take: here each text and
character literal of the source is written anew into a copy in the build
tree with its non-ASCII characters as octal escapes of their Windows-1251
bytes (the source itself is never touched, and `#line` keeps its name in
messages and __FILE__).

wasm-ld takes no linker script, so the firmware's writable globals cannot be
gathered by library as the native link does: the copy is compiled to LLVM IR,
every writable global defined in it is put into the section fw_data (or
fw_bss when it starts as zeros), and the IR is compiled to the object.
wasm-ld marks each section's bounds with __start_/__stop_ symbols, which the
start-up uses to lay the firmware's RAM out at every power-on.
"""
import os
import re
import subprocess
import sys

PREFIXES = {"u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"}


class SourceError(Exception):
    pass


def escaped(ch, path, line):
    try:
        byte = ch.encode("cp1251")
    except UnicodeEncodeError:
        raise SourceError(f"{path}:{line}: '{ch}' (U+{ord(ch):04X}) in a text has no Windows-1251 code")
    return "".join(f"\\{b:03o}" for b in byte)


def convert_literals(text, path):
    """The source with every non-ASCII character of an ordinary text or
    character literal written as the octal escape of its Windows-1251 byte;
    comments and everything else are left as they are."""
    out = []
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(text[i:j])
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            out.append(text[i:j])
            i = j
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            # A pp-number, whose digit separators (1'000) are no literal.
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "_.'" or
                             (text[j] in "+-" and text[j - 1] in "eEpP")):
                j += 1
            out.append(text[i:j])
            i = j
        elif c.isalpha() or c == "_":
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            if word in PREFIXES and j < n and text[j] in "\"'":
                if "R" in word:
                    m = re.compile(r'"([^(\s]*)\(').match(text, j)
                    end = text.find(")" + m.group(1) + '"', m.end()) if m else -1
                    if end < 0:
                        raise SourceError(f"{path}:{line}: unterminated raw text")
                    end += len(m.group(1)) + 2
                    body = text[i:end]
                    if any(ord(ch) > 127 for ch in body):
                        raise SourceError(f"{path}:{line}: a raw text with non-ASCII characters cannot be converted")
                    line += body.count("\n")
                    out.append(body)
                    i = end
                    continue
                # u8"", L"" ... keep their own encoding.
                end = literal_end(text, j, path, line)
                out.append(text[i:end])
                i = end
                continue
            out.append(word)
            i = j
        elif c in "\"'":
            end = literal_end(text, i, path, line)
            out.append("".join(escaped(ch, path, line) if ord(ch) > 127 else ch for ch in text[i:end]))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def literal_end(text, i, path, line):
    quote = text[i]
    j = i + 1
    while j < len(text) and text[j] != quote:
        if text[j] == "\n":
            raise SourceError(f"{path}:{line}: unterminated literal")
        j += 2 if text[j] == "\\" else 1
    return j + 1


GLOBAL = re.compile(r"^@[-\w.$\"]+ = (?P<attrs>[^\"]*?)\bglobal\b")
ZERO_END = re.compile(r" (zeroinitializer|null|0|false|undef|0\.000000e\+00)$")


def place_globals(ir):
    """Every writable global the IR defines, in fw_data or fw_bss."""
    lines = ir.split("\n")
    for k, l in enumerate(lines):
        m = GLOBAL.match(l)
        if not m or l.startswith("@llvm.") or ", section " in l:
            continue
        attrs = m.group("attrs")
        if re.search(r"\b(external|extern_weak|appending|thread_local)\b", attrs):
            continue
        cut = l.rfind(", align ")
        if cut < 0:
            raise SourceError(f"a global of unexpected form in the IR: {l[:120]}")
        init = re.sub(r"(, comdat(\([^)]*\))?)$", "", l[:cut])
        section = "fw_bss" if ZERO_END.search(init) else "fw_data"
        lines[k] = l[:cut] + f', section "{section}"' + l[cut:]
    return "\n".join(lines)


def main(argv):
    compiler, args = argv[0], argv[1:]
    try:
        src_at = args.index("-c") + 1
        out_at = args.index("-o") + 1
    except ValueError:
        return subprocess.call(argv)
    source, obj = args[src_at], args[out_at]
    work = obj + ".fw"
    try:
        with open(source, encoding="utf-8") as f:
            text = f.read()
        converted = convert_literals(text, source)
    except (SourceError, UnicodeDecodeError) as e:
        print(f"firmware_cc: {e}", file=sys.stderr)
        return 1
    copy = work + os.path.splitext(source)[1]
    with open(copy, "w", encoding="utf-8") as f:
        f.write(f'#line 1 "{source}"\n' + converted)
    # The copy's quoted includes are found beside the source, as before.
    ir_args = args[:src_at - 1] + ["-S", "-emit-llvm", "-iquote", os.path.dirname(source), copy] + args[src_at + 1:]
    ir_args[ir_args.index("-o") + 1] = work + ".ll"
    code = subprocess.call([compiler] + ir_args)
    if code:
        return code
    with open(work + ".ll", encoding="utf-8") as f:
        ir = f.read()
    try:
        ir = place_globals(ir)
    except SourceError as e:
        print(f"firmware_cc: {source}: {e}", file=sys.stderr)
        return 1
    with open(work + ".placed.ll", "w", encoding="utf-8") as f:
        f.write(ir)
    opt = [a for a in args if re.fullmatch(r"-O[0-3sz]|-g\d?|-flto", a)]
    return subprocess.call([compiler, "-c", work + ".placed.ll", "-o", obj] + opt)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
