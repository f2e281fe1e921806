#!/usr/bin/env python3
"""Checks of the shipped images, from their bytes and their debug files.

check_images.py imports OBJDUMP LIST IMAGE...
    Every function each image imports is listed for it in LIST, with a first Windows no later
    than XP.
check_images.py lean NM OBJDUMP IMAGE...
    Each image (with IMAGE.debug beside it) holds no threading runtime, unwinder, frame
    registration or exception machinery, names no MinGW runtime DLL, and has a load
    configuration directory of 64 bytes whose security cookie lies in the image's writable data
    and holds the value the loader seeds. A DLL also holds no start code of the C runtime, no
    static constructors and no TLS directory.
--expect-failure TEXT before the mode turns the verdict round, for the fixtures: it passes only
when a finding contains TEXT.
Each finding is printed as a line "FAILED: ..."; the exit code is 1 when there are any.
"""
import os
import re
import struct
import subprocess
import sys

WINDOWS = ["NT4", "2000", "XP", "Vista", "7", "8", "8.1", "10", "11"]
LATEST_ALLOWED = WINDOWS.index("XP")

# Symbols that only the parts of the compiler's runtime that no image may hold define: the
# threading runtime, the unwinder and frame registration, the exception machinery and its pool.
COMPILER_RUNTIME = re.compile(
    r"pthread_|_Unwind_|__register_frame|__deregister_frame|__gcc_register_frame|__cxa_(allocate|throw|begin_catch)"
    r"|__gxx_personality|emergency_pool|__emutls")
# And the C runtime's start code, which a program runs before main but a DLL must not run at all:
# TLS callbacks, the TLS destructor list, pseudo-relocations.
DLL_START_CODE = re.compile(r"__mingwthr_|__dyn_tls_init|_pei386_runtime_relocator|__DllMainCRTStartup")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def imports_of(objdump, image):
    found, dll = [], None
    for line in run(objdump, "-p", image).splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1)
            continue
        m = re.match(r"\t[0-9a-f]+\t +\d+ +(\S+)", line)
        if m and dll:
            found.append((dll, m.group(1)))
    return found


def check_imports(objdump, listing, images):
    allowed = {}
    for raw in open(listing, encoding="utf-8"):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        image, dll, function, first = line
        if first not in WINDOWS:
            sys.exit(f"{listing}: unknown Windows '{first}' for {function}")
        allowed[(image, dll.lower(), function)] = first
    problems = []
    for path in images:
        name = path.replace("\\", "/").rsplit("/", 1)[-1]
        found = imports_of(objdump, path)
        if not found:
            problems.append(f"{name}: no imports read")
        for dll, function in found:
            first = allowed.get((name, dll.lower(), function))
            if first is None:
                problems.append(f"{name} imports {dll}!{function}, which its list does not allow")
            elif WINDOWS.index(first) > LATEST_ALLOWED:
                problems.append(f"{name} imports {dll}!{function}, which Windows has only from {first}: "
                                "look it up by name at run time")
        print(f"{name}: {len(found)} imports")
    return problems


def pe_sections(data):
    pe = struct.unpack_from("<I", data, 60)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    characteristics = struct.unpack_from("<H", data, pe + 22)[0]
    opt = pe + 24
    sections = []
    for i in range(count):
        at = opt + opt_size + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        vsize, rva, rawsize, rawptr = struct.unpack_from("<IIII", data, at + 8)
        flags = struct.unpack_from("<I", data, at + 36)[0]
        sections.append((name, rva, max(vsize, rawsize), rawptr, rawsize, flags))
    return opt, characteristics, sections


def check_lean(nm, objdump, images):
    problems = []
    for path in images:
        name = path.replace("\\", "/").rsplit("/", 1)[-1]
        data = open(path, "rb").read()
        opt, characteristics, sections = pe_sections(data)
        is_dll = characteristics & 0x2000
        symbols = run(nm, "--defined-only", path + ".debug" if os.path.exists(path + ".debug") else path)
        names = {s.split()[-1] for s in symbols.splitlines() if s.split()}
        bad = sorted(n for n in names if COMPILER_RUNTIME.search(n) or (is_dll and DLL_START_CODE.search(n)))
        if bad:
            problems.append(f"{name} holds compiler runtime parts: {' '.join(bad[:8])}{' ...' if len(bad) > 8 else ''}")
        addresses = {s.split()[-1]: int(s.split()[0], 16) for s in symbols.splitlines() if len(s.split()) == 3}
        # The linker brackets the constructor list with a -1 word and a 0 word: 8 bytes when empty.
        start, end = addresses.get("___CTOR_LIST__"), addresses.get("___DTOR_LIST__")
        if is_dll and start is not None and end is not None and end - start > 8:
            problems.append(f"{name} has {(end - start - 8) // 4} static constructors")
        if re.search(rb"(?i)libgcc_s|libwinpthread|libstdc\+\+-", data):
            problems.append(f"{name} names a MinGW runtime DLL")
        directory = lambda i: struct.unpack_from("<II", data, opt + 96 + 8 * i)
        if is_dll and directory(9) != (0, 0):
            problems.append(f"{name} has a TLS directory, which Windows XP does not run for a DLL that LoadLibrary loads")
        rva, size = directory(10)
        if size != 64:
            problems.append(f"{name}: load configuration directory of {size} bytes, not 64")
            continue
        def at_rva(r, n):
            for _, srva, svsize, rawptr, rawsize, _ in sections:
                if srva <= r < srva + min(svsize, rawsize):
                    return data[rawptr + r - srva:rawptr + r - srva + n]
            return None
        config = at_rva(rva, 64)
        base = struct.unpack_from("<I", data, opt + 28)[0]
        if config is None or struct.unpack_from("<I", config, 0)[0] != 64:
            problems.append(f"{name}: load configuration does not say its own size as 64")
            continue
        cookie = struct.unpack_from("<I", config, 0x3C)[0] - base
        writable = [s for s in sections if s[1] <= cookie < s[1] + s[2] and s[5] & 0x80000000]
        if not writable:
            problems.append(f"{name}: the security cookie is not in writable data")
        elif cookie - writable[0][1] < writable[0][4]:
            value = struct.unpack_from("<I", data, writable[0][3] + cookie - writable[0][1])[0]
            if value != 0xBB40E64E:
                problems.append(f"{name}: the security cookie holds {value:#x}, not the unseeded value the loader replaces")
        print(f"{name}: lean, load configuration at {rva:#x}, cookie at {cookie:#x}")
    return problems


def main(argv):
    expect_failure = None
    if argv[:1] == ["--expect-failure"] and len(argv) > 1:
        expect_failure, argv = argv[1], argv[2:]
    if len(argv) >= 3 and argv[0] == "imports":
        problems = check_imports(argv[1], argv[2], argv[3:])
    elif len(argv) >= 4 and argv[0] == "lean":
        problems = check_lean(argv[1], argv[2], argv[3:])
    else:
        sys.exit(__doc__)
    for p in problems:
        print(("expected: " if expect_failure is not None else "FAILED: ") + p)
    if expect_failure is not None:
        if not any(expect_failure in p for p in problems):
            print(f"FAILED: no finding says '{expect_failure}'")
            return 1
        return 0
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
