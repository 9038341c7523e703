#!/usr/bin/env python3
"""The check of help_tables.py on texts made for it: it finds a status that
one side lacks, whichever side, and says which program, which status and
which side; a list or table it cannot read fails rather than passes."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import help_tables  # noqa: E402

HELP = """usage: prog [options]
  --help   this text

Exit status:
  0  done
  1  a file failed, or the transfer
     could not start
  2 usage  the command line was not understood

The whole of it: docs/prog.md
"""

PAGE = """# prog

## Options

| Status | Meaning |
|---|---|
| 7 | a table of another heading, not read |

## Exit status

Some words first.

| Status | Meaning |
|---|---|
| 0 | done |
| 1 | a file failed, or the transfer could not start |
| 2 | the command line was not understood |

## Afterwards
"""


def compare(help_text=HELP, page_text=PAGE):
    return help_tables.compare("prog", help_text, page_text, "docs/prog.md")


class StatusTables(unittest.TestCase):
    def test_agreeing_lists_pass(self):
        self.assertEqual(compare(), [])

    def test_a_row_only_on_the_page_names_the_status_and_the_side_that_lacks_it(self):
        page = PAGE.replace("| 2 |", "| 3 | a made-up row |\n| 2 |")
        self.assertEqual(compare(page_text=page),
                         ["prog: status 3 is in docs/prog.md but not in `prog --help`"])

    def test_a_row_only_in_the_help_names_the_status_and_the_side_that_lacks_it(self):
        text = HELP.replace("  2 usage", "  9  a made-up row\n  2 usage")
        self.assertEqual(compare(help_text=text),
                         ["prog: status 9 is in `prog --help` but not in docs/prog.md"])

    def test_a_row_missing_from_either_side_is_found(self):
        self.assertEqual(compare(page_text=PAGE.replace("| 1 | a file failed, or the transfer "
                                                        "could not start |\n", "")),
                         ["prog: status 1 is in `prog --help` but not in docs/prog.md"])
        self.assertEqual(compare(help_text=HELP.replace("  0  done\n", "")),
                         ["prog: status 0 is in docs/prog.md but not in `prog --help`"])

    def test_a_status_listed_twice_is_said(self):
        page = PAGE.replace("| 2 |", "| 1 | again |\n| 2 |")
        self.assertEqual(compare(page_text=page),
                         ["prog: status 1 is listed 2 times in docs/prog.md"])

    def test_a_help_that_does_not_name_its_page_is_said(self):
        self.assertEqual(compare(help_text=HELP.replace("docs/prog.md", "the README")),
                         ["prog: `prog --help` does not name its page docs/prog.md"])

    def test_what_cannot_be_read_fails(self):
        cases = [
            (HELP.replace("Exit status:", "Statuses:"), PAGE, "`prog --help`"),
            (HELP.replace("  0  done", "  done"), PAGE, "`prog --help`"),
            (HELP, PAGE.replace("## Exit status", "## Statuses"), "docs/prog.md"),
            (HELP, PAGE.replace("| 1 |", "| one |"), "docs/prog.md"),
            (HELP, PAGE.replace("| Status | Meaning |\n|---|---|\n| 0", "| Code | Meaning |\n"
                                "|---|---|\n| 0"), "docs/prog.md"),
        ]
        for help_text, page_text, side in cases:
            failures = compare(help_text, page_text)
            self.assertEqual(len(failures), 1, failures)
            self.assertTrue(failures[0].startswith("prog: the exit statuses of %s cannot be read"
                                                   % side), failures)


class Links(unittest.TestCase):
    def test_a_link_to_a_missing_page_or_heading_is_said(self):
        with tempfile.TemporaryDirectory() as folder:
            page = os.path.join(folder, "a.md")
            with open(os.path.join(folder, "b.md"), "w") as out:
                out.write("# B\n\n## How long `scripts/test` takes\n\n```\n# not a heading\n```\n")
            with open(page, "w") as out:
                out.write("[b](b.md#how-long-scriptstest-takes) [here](#a) [web](https://x.org/#y)\n"
                          "# A\n[c](c.md) [gone](b.md#not-a-heading) [in code](b.md#b)\n")
            self.assertEqual(help_tables.link_failures([page]), [
                "%s: the link c.md names no file" % page,
                "%s: the link b.md#not-a-heading names no heading of b.md" % page,
            ])


if __name__ == "__main__":
    unittest.main()
