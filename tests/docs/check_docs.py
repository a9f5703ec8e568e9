#!/usr/bin/env python3
"""Checks the README and the guides in docs/ against the tree they describe.

  check_docs.py links SOURCE_DIR      every link and picture in README.md and docs/*.md leads to
                                      a file of the repository (and, with #anchor, to a heading
                                      of that file); every guide in docs/ is linked from the README,
                                      and the README keeps its two commands
  check_docs.py code-map SOURCE_DIR   every folder of src/, every folder directly under tests/ and
                                      every top-level folder is named in the engineers' guide's
                                      code map, and every file its rows name is there

Needs no display and no network: links to other sites are not followed. Each fault is printed
with the file and line it is on; the exit code is 1 when there is one.
"""
import os
import re
import subprocess
import sys

LINK = re.compile(r"!?\[(?P<text>[^\]]*)\]\((?P<target>[^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def documents(root):
    docs = [os.path.join(root, "README.md")]
    docs_dir = os.path.join(root, "docs")
    if os.path.isdir(docs_dir):
        docs += sorted(os.path.join(docs_dir, f) for f in os.listdir(docs_dir) if f.endswith(".md"))
    return docs


def prose_lines(path):
    """(line number, text) of the lines outside fenced code blocks and indented code."""
    inside = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                inside = not inside
                continue
            if inside or line.startswith("    ") or line.startswith("\t"):
                continue
            yield number, line.rstrip("\n")


def slug(heading):
    """The anchor GitHub gives a heading: lower case, inline code marks and punctuation dropped,
    spaces made hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text, flags=re.UNICODE)
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    result = set()
    for _, line in prose_lines(path):
        m = HEADING.match(line)
        if not m:
            continue
        s = slug(m.group(2))
        n = seen.get(s, 0)
        seen[s] = n + 1
        result.add(s if n == 0 else f"{s}-{n}")
    return result


def check_links(root):
    faults = []
    linked_from_readme = set()
    readme = os.path.join(root, "README.md")
    for doc in documents(root):
        if not os.path.isfile(doc):
            faults.append(f"{os.path.relpath(doc, root)}: missing")
            continue
        rel_doc = os.path.relpath(doc, root)
        for number, line in prose_lines(doc):
            for m in LINK.finditer(line):
                target = m.group("target")
                where = f"{rel_doc}:{number}: [{m.group('text')}]({target})"
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:
                    continue
                path_part, _, anchor = target.partition("#")
                if path_part:
                    resolved = os.path.normpath(os.path.join(os.path.dirname(doc), path_part))
                else:
                    resolved = doc
                if not resolved.startswith(os.path.abspath(root) + os.sep) and resolved != os.path.abspath(root):
                    faults.append(f"{where}: leads out of the repository ({resolved})")
                    continue
                if not os.path.exists(resolved):
                    faults.append(f"{where}: no such file {os.path.relpath(resolved, root)}")
                    continue
                if anchor:
                    if not resolved.endswith(".md") or not os.path.isfile(resolved):
                        faults.append(f"{where}: an anchor into something that is no Markdown file")
                    elif anchor not in anchors(resolved):
                        known = ", ".join(sorted(anchors(resolved)))
                        faults.append(f"{where}: {os.path.relpath(resolved, root)} has no heading "
                                      f"with the anchor #{anchor} (it has: {known})")
                if doc == readme:
                    linked_from_readme.add(os.path.relpath(resolved, root))
    for doc in documents(root)[1:]:
        rel = os.path.relpath(doc, root)
        if rel not in linked_from_readme:
            faults.append(f"README.md: the guide {rel} is not linked")
    # The two commands a newcomer runs; CI calls the second one.
    if os.path.isfile(readme):
        with open(readme, encoding="utf-8") as f:
            lines = [line.rstrip("\n") for line in f]
        for command in ("bash scripts/run.sh --demo", "bash scripts/test.sh"):
            if "    " + command not in lines:
                faults.append(f"README.md: the command `{command}` is not there as a line of its own")
    return faults


FILE_NAME = re.compile(r"^[\w./-]+\.(cpp|h|in|sh|py|cmake|txt|md)$")


def code_map(guide):
    """The section "The code map" of the engineers' guide: the names in backticks, and its table's
    rows as (line, folder, the names in backticks in the row's description)."""
    names, rows = set(), []
    in_map = False
    level = 0
    for number, line in prose_lines(guide):
        m = HEADING.match(line)
        if m:
            if in_map and len(m.group(1)) <= level:
                break
            if slug(m.group(2)) == "the-code-map":
                in_map, level = True, len(m.group(1))
            continue
        if in_map:
            codes = [c.strip() for c in re.findall(r"`([^`]+)`", line)]
            names.update(c.rstrip("/") for c in codes)
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if line.startswith("|") and len(cells) >= 2:
                folder = re.fullmatch(r"`([^`]+)`", cells[0])
                if folder:
                    rows.append((number, folder.group(1).rstrip("/"),
                                 [c.strip() for c in re.findall(r"`([^`]+)`", "|".join(cells[1:]))]))
    return names, rows, in_map


def named_files_missing(root, rows):
    """Files a row of the code map names that are not there: a name with a folder is taken from
    the top of the tree, a bare name is looked for anywhere under the row's folder."""
    faults = []
    for number, folder, codes in rows:
        base = os.path.join(root, folder)
        present = set()
        for here, dirs, files in os.walk(base):
            present.update(files)
        for code in codes:
            if "*" in code or not FILE_NAME.match(code):
                continue
            if "/" in code:
                if not os.path.exists(os.path.join(root, code)):
                    faults.append(f"docs/engineers.md:{number}: the code map names `{code}`, which does not exist")
            elif code not in present:
                faults.append(f"docs/engineers.md:{number}: the code map names `{code}` in the row of "
                              f"`{folder}`, and there is no such file under {folder}/")
    return faults


def folders_to_name(root):
    """Every top-level folder, every folder under src/ and every folder directly under tests/:
    of the files git tracks when the tree is a git checkout (so that a build folder or a
    scratch folder of one's own is no fault), else of the tree as it stands."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True,
                                timeout=60).stdout.decode("utf-8", "replace").split("\0")
        paths = [p for p in listed if p]
    except (OSError, subprocess.SubprocessError):
        paths = []
    if not paths:
        for here, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not (here == root and d == "build")]
            paths += [os.path.relpath(os.path.join(here, f), root) for f in files]
    folders = set()
    for path in paths:
        parts = path.split("/")[:-1]
        if not parts or parts[0].startswith("."):
            continue
        folders.add(parts[0])
        if parts[0] == "src":
            folders.update("/".join(parts[:i]) for i in range(2, len(parts) + 1))
        elif parts[0] == "tests" and len(parts) > 1:
            folders.add("/".join(parts[:2]))
    return folders


def check_code_map(root):
    guide = os.path.join(root, "docs", "engineers.md")
    if not os.path.isfile(guide):
        return ["docs/engineers.md: missing"]
    names, rows, found = code_map(guide)
    if not found:
        return ["docs/engineers.md: no section headed \"The code map\""]
    folders = sorted(folders_to_name(root))
    missing = [f for f in folders if f not in names]
    return [f"docs/engineers.md: the code map does not name the folder `{f}` "
            f"(a row or a sentence with `{f}` in backticks under \"The code map\")" for f in missing] + \
        named_files_missing(root, rows)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("links", "code-map"):
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[2])
    faults = check_links(root) if sys.argv[1] == "links" else check_code_map(root)
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} fault(s)")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
