#!/usr/bin/env python3
"""Holds each program's --help and its page under docs/ to one list of exit
statuses, and every link of the README and the pages to a page and heading
that exist.

    help_tables.py --docs DIR --readme FILE PROGRAM=PATH...

For each PROGRAM it runs `PATH --help` and compares the statuses listed there
with those of docs/PROGRAM.md. The two lists are read as follows.

In --help: the line "Exit status:", then one line a status, indented, the
status first ("  4  the offer was refused", "  4 network  ..."); a line
indented without a status at its head continues the one before. The list
ends at the first empty line or the end of the text. The text also names
its page, "docs/PROGRAM.md".

On the page: the first table after the heading "## Exit status", whose
first column is headed "Status" and holds one status a row
("| 4 | the offer was refused |").

Each failure is one line naming the program, the status and the side that
lacks it; the run ends 1 when there is one.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HELP_HEAD = "Exit status:"
PAGE_HEAD = "## Exit status"


class Unreadable(Exception):
    pass


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def help_statuses(text):
    """The statuses of a --help text's exit status list, in order."""
    lines = text.split("\n")
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == HELP_HEAD)
    except StopIteration:
        raise Unreadable('no line "%s"' % HELP_HEAD)
    statuses = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        if not line[0].isspace():
            raise Unreadable('"%s" in the exit status list is not indented' % line)
        head = re.match(r"\s+(\d+)\s", line + " ")
        if head:
            statuses.append(int(head.group(1)))
        elif not statuses:
            raise Unreadable('"%s" opens the exit status list without a status' % line.strip())
    if not statuses:
        raise Unreadable('no status under "%s"' % HELP_HEAD)
    return statuses


def page_statuses(text):
    """The statuses of a page's exit status table, in order."""
    lines = text.split("\n")
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == PAGE_HEAD)
    except StopIteration:
        raise Unreadable('no heading "%s"' % PAGE_HEAD)
    rows = None
    for line in lines[start + 1:]:
        if rows is None:
            if line.startswith("## "):
                break
            if line.startswith("|"):
                cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
                if cells[0] != "Status":
                    raise Unreadable('the table under "%s" is not headed "| Status |"' % PAGE_HEAD)
                rows = []
            continue
        if not line.startswith("|"):
            break
        first = line.strip().strip("|").split("|")[0].strip()
        if re.fullmatch(r"[-: ]+", first):
            continue
        if not re.fullmatch(r"\d+", first):
            raise Unreadable('the row "%s" does not start with a status' % line.strip())
        rows.append(int(first))
    if not rows:
        raise Unreadable('no table of statuses under "%s"' % PAGE_HEAD)
    return rows


def compare(program, help_text, page_text, page_name):
    """The failures of one program, each a line of its own."""
    failures = []
    help_side = "`%s --help`" % program
    try:
        in_help = help_statuses(help_text)
    except Unreadable as why:
        return ["%s: the exit statuses of %s cannot be read: %s" % (program, help_side, why)]
    try:
        on_page = page_statuses(page_text)
    except Unreadable as why:
        return ["%s: the exit statuses of %s cannot be read: %s" % (program, page_name, why)]
    for side, statuses in ((help_side, in_help), (page_name, on_page)):
        for status in sorted(set(statuses)):
            if statuses.count(status) > 1:
                failures.append("%s: status %d is listed %d times in %s" %
                                (program, status, statuses.count(status), side))
    for status in sorted(set(in_help) - set(on_page)):
        failures.append("%s: status %d is in %s but not in %s" %
                        (program, status, help_side, page_name))
    for status in sorted(set(on_page) - set(in_help)):
        failures.append("%s: status %d is in %s but not in %s" %
                        (program, status, page_name, help_side))
    if page_name not in help_text:
        failures.append("%s: %s does not name its page %s" % (program, help_side, page_name))
    return failures


def anchor(heading):
    """The anchor a heading gets where the pages are shown (GitHub's rule)."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    found, seen = set(), {}
    in_code = False
    for line in text.split("\n"):
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and re.match(r"#{1,6} ", line):
            base = anchor(line.lstrip("#"))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def link_failures(files):
    """Every relative link of the files to a file and heading that exist."""
    failures = []
    for path in files:
        text = read(path)
        prose = re.sub(r"```.*?```", "", text, flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", prose):
            if re.match(r"[a-z]+:", target):
                continue
            name, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
            if not os.path.exists(linked):
                failures.append("%s: the link %s names no file" % (path, target))
            elif fragment and linked.endswith(".md") and fragment not in anchors(read(linked)):
                failures.append("%s: the link %s names no heading of %s" % (path, target, name or path))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", required=True, help="the folder of the pages")
    parser.add_argument("--readme", help="the README, whose links are checked with the pages'")
    parser.add_argument("programs", nargs="+", metavar="PROGRAM=PATH")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as home:
        # --help reads nothing of the home, and may write nothing there.
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home)
        for pair in args.programs:
            program, _, path = pair.partition("=")
            page = os.path.join(args.docs, program + ".md")
            page_name = "docs/%s.md" % program
            run = subprocess.run([path, "--help"], capture_output=True, text=True, env=env,
                                 timeout=60)
            if run.returncode != 0:
                failures.append("%s: `%s --help` ended %d: %s" %
                                (program, program, run.returncode, run.stderr.strip()))
                continue
            if not os.path.exists(page):
                failures.append("%s: there is no page %s" % (program, page_name))
                continue
            failures += compare(program, run.stdout, read(page), page_name)
    pages = sorted(os.path.join(args.docs, name) for name in os.listdir(args.docs)
                   if name.endswith(".md"))
    failures += link_failures(pages + ([args.readme] if args.readme else []))
    for failure in failures:
        print(failure)
    if failures:
        print("%d disagreement(s) between the programs' --help and their pages under docs/" %
              len(failures))
        return 1
    print("every --help lists the statuses of its page, and every link finds its page and heading")
    return 0


if __name__ == "__main__":
    sys.exit(main())
