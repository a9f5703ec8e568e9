#!/usr/bin/env python3
"""Holds kilnwise-cli's three descriptions of itself to one another: its --help (in English), its
man page and the command-line guide must list the same options and the same exit codes, and
where the help gives an option's default in seconds, the guide's table gives the same.

  check_cli_texts.py KILNWISE_CLI MAN_PAGE GUIDE

Each difference is printed with what each of the three says; the exit code is 1 when there is one.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])")


def help_text(cli):
    env = dict(os.environ, LC_ALL="C", LANG="C")
    run = subprocess.run([cli, "--help", "--lang", "en"], capture_output=True, text=True, env=env, timeout=30)
    if run.returncode != 0:
        sys.exit(f"{cli} --help exited {run.returncode}: {run.stderr}")
    return run.stdout


def from_help(text):
    """Options (each option line's leading options), their defaults in seconds, and exit codes."""
    options, defaults, codes = set(), {}, set()
    section = "options"
    entry = None
    for line in text.splitlines():
        if line.strip() == "Exit codes:":
            section = "codes"
            continue
        if section == "codes":
            m = re.match(r"^\s+(\d+)\s", line)
            if m:
                codes.add(int(m.group(1)))
            continue
        m = re.match(r"^\s{2,}((?:-[a-zA-Z], )?--[a-z][a-z0-9-]*)", line)
        if m and len(line) - len(line.lstrip()) < 20:
            names = OPTION.findall(m.group(1))
            options.update(names)
            entry = (names, line)
        elif entry and line.startswith(" " * 20):
            entry = (entry[0], entry[1] + " " + line.strip())
        else:
            entry = None
        if entry:
            d = re.search(r"\((\d+(?:\.\d+)?) s\)", entry[1])
            if d:
                for n in entry[0]:
                    if n.startswith("--"):
                        defaults[n] = d.group(1)
    return options, defaults, codes


def man_sections(path):
    sections, name = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(".SH "):
                name = line[4:].strip().strip('"')
                sections[name] = []
            elif name:
                sections[name].append(line)
    return sections


def from_man(path):
    """Options of the tag lines (the line after .TP) under OPTIONS, exit codes of the tag lines
    under EXIT STATUS."""
    sections = man_sections(path)
    options, codes = set(), set()
    for title, target in (("OPTIONS", options), ("EXIT STATUS", codes)):
        lines = sections.get(title, [])
        for i, line in enumerate(lines):
            if line.startswith(".TP") and i + 1 < len(lines):
                tag = lines[i + 1].replace("\\-", "-")
                tag = re.sub(r"\\f[BIRP]", "", tag)
                tag = re.sub(r'^\.(B|I|BI|BR|IR|RB)\s+', "", tag).replace('"', " ")
                if target is options:
                    target.update(OPTION.findall(tag))
                else:
                    m = re.match(r"^\s*(\d+)\s*$", tag)
                    if m:
                        target.add(int(m.group(1)))
    return options, codes


def guide_tables(path):
    """Rows of the tables under each level-2 heading: {heading: [[cells]]}."""
    tables, heading = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                heading = line[3:].strip()
                tables.setdefault(heading, [])
            elif heading and line.startswith("|") and not re.match(r"^\|[\s:|-]+\|\s*$", line):
                cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
                tables[heading].append(cells)
    return tables


def from_guide(path):
    tables = guide_tables(path)
    options, defaults, codes = set(), {}, set()
    for row in tables.get("Options", [])[1:]:
        names = [c for c in re.findall(r"`([^`]+)`", row[0]) if OPTION.fullmatch(c)]
        options.update(names)
        if len(row) > 2:
            d = re.match(r"^(\d+(?:\.\d+)?) s$", row[2])
            if d:
                for n in names:
                    if n.startswith("--"):
                        defaults[n] = d.group(1)
    for row in tables.get("Exit codes", [])[1:]:
        if re.fullmatch(r"\d+", row[0]):
            codes.add(int(row[0]))
    return options, defaults, codes


def compare(what, named):
    faults = []
    everything = set().union(*named.values())
    for item in sorted(everything, key=str):
        missing = [name for name, items in named.items() if item not in items]
        if missing:
            having = [name for name in named if name not in missing]
            faults.append(f"{what} {item}: in {', '.join(having)}; missing from {', '.join(missing)}")
    return faults


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    cli, man, guide = sys.argv[1:]
    help_options, help_defaults, help_codes = from_help(help_text(cli))
    man_options, man_codes = from_man(man)
    guide_options, guide_defaults, guide_codes = from_guide(guide)
    faults = []
    for name, items in (("--help", help_options), (man, man_options), (guide, guide_options)):
        if len(items) < 10:
            faults.append(f"{name}: only {len(items)} options found ({sorted(items)}): the layout this "
                          f"check reads has changed")
    faults += compare("option", {"--help": help_options, man: man_options, guide: guide_options})
    faults += compare("exit code", {"--help": help_codes, man: man_codes, guide: guide_codes})
    for option, seconds in sorted(help_defaults.items()):
        if guide_defaults.get(option) != seconds:
            faults.append(f"default of {option}: --help says {seconds} s, {guide}'s Options table says "
                          f"{guide_defaults.get(option, 'nothing') + ' s' if option in guide_defaults else 'nothing'}")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} difference(s)")
        return 1
    print(f"ok: {len(help_options)} options, exit codes {sorted(help_codes)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
