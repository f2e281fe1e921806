#!/usr/bin/env bash
# Names each Hungarian-prefixed name (lpFileName, hFile, dwDesiredAccess, szCall, cbInfo, ...)
# that the tools' C and C++ files declare or use: the tracked ones under tools/ (git ls-files), or
# the files named. The tools name parameters, locals and their own members plainly (fileName,
# file, desiredAccess); a Hungarian name is one taken from a Win32 prototype and never renamed.
# Members are named where their structure is declared: a name reached through `.`, `->` or `::`,
# or named in offsetof, is not reported (the platform's, the library's API's, or the tools' own,
# reported where the tools declare them); a structure the tools declare in a platform
# structure's layout keeps the platform's member names (kPlatformMembers). Comments, strings and
# #include lines are not read.
set -uo pipefail
usage="usage: scripts/names.sh [--skip LIST] [FILE...]"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
help() {
  echo "$usage"
  echo "  names each Hungarian-prefixed name (hFile, lpBuffer, dwFlags, szName, ...) that the tracked *.cpp, *.h"
  echo "  and *.c files under tools/ (or the FILEs named) declare or use: FILE:LINE:COLUMN of its first place;"
  echo "  members reached by ., -> or :: or named in offsetof are named where they are declared, not reported"
  echo "  --skip LIST  a file of entries not checked (yet), one a line, '#' starting a comment: a path (from the"
  echo "               root) skips that file, a path followed by names skips those names in it; an entry that"
  echo "               skips nothing (no such file, a file without them) is reported, and fails the check"
  echo "  exit codes: 0 no Hungarian name, 1 names found or an entry that skips nothing, 2 a malformed command"
  echo "  line or a LIST or FILE that cannot be read"
}
skip=""
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) help; exit 0 ;;
    --skip)
      [ $# -ge 2 ] || refuse "--skip needs a value"
      skip=$2
      shift ;;
    --) shift; files+=("$@"); break ;;
    -*) refuse "unknown option '$1'" ;;
    *) files+=("$1") ;;
  esac
  shift
done

root=$(cd "$(dirname "$0")/.." && pwd)
command -v python3 >/dev/null 2>&1 || { echo "names.sh: python3 not found: run scripts/install-deps.sh" >&2; exit 1; }
if [ "${#files[@]}" -eq 0 ]; then
  if ! mapfile -t files < <(cd "$root" && git ls-files 'tools/*.cpp' 'tools/*.h' 'tools/*.c'); then
    echo "names.sh: git ls-files failed in $root" >&2
    exit 2
  fi
  if [ "${#files[@]}" -eq 0 ]; then
    echo "names.sh: no tracked C or C++ files under $root/tools" >&2
    exit 2
  fi
  files=("${files[@]/#/$root/}")
fi

exec python3 - "$root" "$skip" "${files[@]}" <<'EOF'
import os
import re
import sys

# The atoms a Hungarian prefix is made of: a pointer part, an array part, then the kind. "a"
# alone is left out: aName reads as English as often as not.
_POINTERS = ["", "p", "lp", "pp"]
_ARRAYS = ["", "a"]
_KINDS = ["", "b", "c", "cb", "ch", "dw", "f", "fn", "h", "hwnd", "i", "l", "n", "sz", "csz", "u", "ul", "ull", "w",
          "v"]
_PREFIXES = sorted({p + a + k for p in _POINTERS for a in _ARRAYS for k in _KINDS} - {"", "a"}, key=len, reverse=True)
# A prefix, then an upper-case letter (hFile, pA, lpszName, anParts, ...).
HUNGARIAN = re.compile(r"^(%s)[A-Z]" % "|".join(_PREFIXES))

# The members of the platform's structures that the tools reach. A structure the tools declare
# in the platform's layout keeps the platform's names; where the tools reach them (through `.`,
# `->`, `::` or offsetof) no name is reported in any case.
kPlatformMembers = {
    "cbSize",  # SP_DEVICE_INTERFACE_DATA, SP_DEVINFO_DATA, SP_DEVICE_INTERFACE_DETAIL_DATA_A
    "dwBuildNumber",  # OSVERSIONINFOA
    "dwFileAttributes",  # WIN32_FIND_DATAA, BY_HANDLE_FILE_INFORMATION
    "dwFileVersionLS",  # VS_FIXEDFILEINFO
    "dwFileVersionMS",
    "dwFlags",  # STARTUPINFOA
    "dwMajorVersion",  # OSVERSIONINFOA
    "dwMinorVersion",
    "dwOSVersionInfoSize",
    "dwPlatformId",
    "dwReserved0",  # WIN32_FIND_DATAA
    "dwSignature",  # VS_FIXEDFILEINFO
    "dwVolumeSerialNumber",  # BY_HANDLE_FILE_INFORMATION
    "hEvent",  # OVERLAPPED
    "hProcess",  # PROCESS_INFORMATION
    "hStdError",  # STARTUPINFOA
    "hStdInput",
    "hStdOutput",
    "hThread",  # PROCESS_INFORMATION
    "lpSecurityDescriptor",  # SECURITY_ATTRIBUTES
    "nFileIndexHigh",  # BY_HANDLE_FILE_INFORMATION
    "nFileIndexLow",
}

_TOKEN = re.compile(
    r"""
    (?P<newline>\n)
  | (?P<space>[^\S\n]+|\\\n)
  | (?P<comment>//(?:[^\n\\]|\\.|\\\n)*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.]|'(?=[0-9A-Za-z]))*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>->|::|[^\s])
    """,
    re.VERBOSE | re.DOTALL,
)
_INCLUDE = re.compile(r"[^\S\n]*include\b")
_MEMBER_OF = {"offsetof", "__builtin_offsetof", "FIELD_OFFSET"}


def tokens(text):
    """(kind, spelling, line, column) of each token that is read: identifiers and punctuation."""
    line, lineStart, at = 1, 0, 0
    atLineStart = True
    skipLine = False
    while at < len(text):
        m = _TOKEN.match(text, at)
        kind = m.lastgroup if m.lastgroup != "delim" else "raw"
        spelling = m.group(0)
        if kind == "newline":
            skipLine = False
            atLineStart = True
        elif kind in ("space", "comment", "raw", "string", "char", "number"):
            pass
        elif atLineStart and spelling == "#":
            # #include's <header> is no C++; any other directive is read as code.
            skipLine = _INCLUDE.match(text, m.end()) is not None
        elif not skipLine:
            yield kind, spelling, line, at - lineStart + 1
        if kind not in ("newline", "space", "comment"):
            atLineStart = False
        newlines = spelling.count("\n")
        if newlines:
            line += newlines
            lineStart = m.start() + spelling.rindex("\n") + 1
        at = m.end()


def findings(text):
    """{name: [(line, column), ...]} of the Hungarian names text declares or uses."""
    found = {}
    previous = None
    depth = 0
    offsetofs = []  # each offsetof open: its paren depth, and whether its comma is past
    pendingOffsetof = False
    braces = []  # each brace open: whether it opens a class, struct or union
    pendingClass = False
    for kind, spelling, line, column in tokens(text):
        if kind == "punct":
            if spelling == "(":
                depth += 1
                if pendingOffsetof:
                    offsetofs.append([depth, False])
            elif spelling == ")":
                if offsetofs and offsetofs[-1][0] == depth:
                    offsetofs.pop()
                depth -= 1
            elif spelling == "," and offsetofs and offsetofs[-1][0] == depth:
                offsetofs[-1][1] = True
            elif spelling == "{":
                braces.append(pendingClass)
            elif spelling == "}" and braces:
                braces.pop()
            # A class key before one of these names a type (struct X;, f(struct X*)), opens no body.
            if spelling in ("{", ";", "(", ")"):
                pendingClass = False
            pendingOffsetof = False
            previous = spelling
            continue
        if spelling in ("class", "struct", "union") and previous != "enum":
            pendingClass = True
        pendingOffsetof = spelling in _MEMBER_OF
        reached = previous in (".", "->", "::") or (offsetofs and offsetofs[-1][1])
        platformMember = spelling in kPlatformMembers and braces and braces[-1]
        previous = spelling
        if reached or platformMember or not HUNGARIAN.match(spelling):
            continue
        found.setdefault(spelling, []).append((line, column))
    return found


def read_skips(path):
    """[(path, names or None, line of the entry)] of a skip list."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if words:
                entries.append((words[0], set(words[1:]) or None, number))
    return entries


def main(root, skipList, files):
    def shown(path):
        rel = os.path.relpath(os.path.abspath(path), root)
        return path if rel.startswith("..") else rel

    skips = []
    if skipList:
        try:
            skips = read_skips(skipList)
        except (OSError, UnicodeDecodeError) as e:
            print("names.sh: cannot read the skip list %s: %s" % (skipList, e), file=sys.stderr)
            return 2
    skipsUsed = set()

    reported = 0
    filesWith = set()
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError) as e:
            print("names.sh: cannot read %s: %s" % (path, e), file=sys.stderr)
            return 2
        name = shown(path)
        entries = [(i, e) for i, e in enumerate(skips) if e[0] == name]
        found = findings(text)
        if any(e[1] is None for _, e in entries):
            if found:
                skipsUsed.update(i for i, e in entries if e[1] is None)
            continue
        for word, places in sorted(found.items(), key=lambda item: item[1][0]):
            skipped = [i for i, e in entries if word in e[1]]
            if skipped:
                skipsUsed.update(skipped)
                continue
            line, column = places[0]
            more = len({l for l, _ in places} - {line})
            also = "" if more == 0 else " (and on %d more line%s)" % (more, "" if more == 1 else "s")
            print("%s:%d:%d: %s has a Hungarian prefix: name it plainly%s" % (name, line, column, word, also))
            reported += 1
            filesWith.add(name)

    stale = 0
    checked = {shown(p) for p in files}
    for i, (path, names, number) in enumerate(skips):
        if i in skipsUsed:
            continue
        if path in checked:
            what = "it holds no Hungarian name" if names is None else "no such name in it"
        elif os.path.exists(os.path.join(root, path)):
            continue  # not among the files checked this time
        else:
            what = "no such file"
        print("%s:%d: the entry %s skips nothing (%s): remove it" % (skipList, number, path, what))
        stale += 1

    def plural(n, word, many=None):
        return "%d %s" % (n, word if n == 1 else (many or word + "s"))

    if reported:
        print("names.sh: %s in %s of %d" % (plural(reported, "Hungarian name"), plural(len(filesWith), "file"),
                                           len(files)))
    if stale:
        print("names.sh: %s of %s skip%s nothing" % (plural(stale, "entry", "entries"), skipList,
                                                    "s" if stale == 1 else ""))
    if reported or stale:
        return 1
    print("names.sh: no Hungarian name in %s%s" % (plural(len(files), "file"), "" if not skips else
          " (skipping what the %s of %s name)" % (plural(len(skips), "entry", "entries"), skipList)))
    return 0


sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
EOF
