#!/usr/bin/python3
"""Makes a tool's man page from its own --help and --version output, so the
page says what the tool says (zq_man_page in cmake/ZqManPage.cmake runs this
at build time).

The help text has this shape:

    usage: TOOL ...              the synopsis (Usage: too): this line and the
           TOOL ...              indented lines under it, up to a blank line
    Free text.                   paragraphs of the description
    Heading:                     a section (COMMANDS, OPTIONS, EXIT STATUS, ...)
      TERM  text                 a tagged paragraph: two spaces, the term, two
            more text            or more spaces, its text; deeper lines go on

--rows TITLE ARG... adds a section TITLE listing what `TOOL ARG...` prints:
one row per line, fields separated by tabs; the first two name the row
(shown as FIRST/SECOND), the others describe it, joined by "; " or as
--row-format says ("{2}, {3}": fields by number from 0).

The page is written gzip-compressed (level 9, no name or time stamp), as
Debian installs man pages.
"""

import argparse
import gzip
import re
import subprocess
import sys

ITEM = re.compile(r"^  (\S(?:.*?\S)?) {2,}(\S.*)$")
HEADING = re.compile(r"^([A-Z][A-Za-z ]*):$")


def roff(text):
    """Text safe as roff: backslashes and hyphens escaped, no request at a line start."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def run(program, *args):
    r = subprocess.run([program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       universal_newlines=True, timeout=60)
    if r.returncode != 0:
        sys.exit("help_to_man: %s %s exited %d: %s" % (program, " ".join(args), r.returncode, r.stderr))
    return r.stdout


def synopsis(lines):
    """The synopsis lines (without "usage: ") and the lines after them."""
    if not lines or not lines[0].lower().startswith("usage: "):
        sys.exit("help_to_man: the help text does not begin with 'usage: '")
    first = lines[0][len("usage: "):]
    indent = " " * len("usage: ")
    out = [first]
    rest = lines[1:]
    while rest and rest[0].startswith(indent) and rest[0].strip():
        out.append(rest[0].strip())
        rest = rest[1:]
    return out, rest


def body(lines):
    """The description and the sections, as roff."""
    out = [".SH DESCRIPTION"]
    paragraph_open = False
    for line in lines:
        heading = HEADING.match(line)
        item = ITEM.match(line)
        if not line.strip():
            paragraph_open = False
        elif heading:
            out.append('.SH "%s"' % heading.group(1).upper())
            paragraph_open = False
        elif item:
            out += [".TP", roff(item.group(1)), roff(item.group(2))]
            paragraph_open = True
        elif line.startswith("   ") and paragraph_open:
            out.append(roff(line.strip()))  # the text of the tagged paragraph goes on
        elif not line.startswith(" "):
            if not paragraph_open:
                out.append(".PP")
                paragraph_open = True
            out.append(roff(line))
        else:
            sys.exit("help_to_man: cannot place the help line %r" % line)
    return out


def rows(title, text, row_format):
    out = ['.SH "%s"' % title.upper()]
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) < 3:
            sys.exit("help_to_man: a row with fewer than three fields: %r" % line)
        try:
            described = row_format.format(*fields) if row_format else "; ".join(fields[2:])
        except IndexError:
            sys.exit("help_to_man: --row-format %r wants more fields than %r has" % (row_format, line))
        out += [".TP", "\\fB%s\\fR" % roff("/".join(fields[:2])), roff(described)]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True, help="the built tool")
    ap.add_argument("--name", required=True, help="the tool's name")
    ap.add_argument("--section", required=True, help="the manual section, e.g. 8")
    ap.add_argument("--summary", required=True, help="the NAME line's text after the dash")
    ap.add_argument("--rows", nargs="+", metavar=("TITLE", "ARG"), help="a section of the rows the tool prints")
    ap.add_argument("--row-format", help="how a row's fields describe it, e.g. '{2}, {3}'")
    ap.add_argument("--output", required=True, help="the .gz file to write")
    args = ap.parse_args()

    version = run(args.program, "--version").strip()
    lines = run(args.program, "--help").splitlines()
    syn, rest = synopsis(lines)
    page = ['.TH "%s" "%s" "" "%s" "System Administration"' % (args.name.upper(), args.section, roff(version)),
            ".SH NAME", "%s \\- %s" % (roff(args.name), roff(args.summary)),
            ".SH SYNOPSIS", ".nf"] + [roff(line) for line in syn] + [".fi"]
    page += body(rest)
    if args.rows:
        if len(args.rows) < 2:
            sys.exit("help_to_man: --rows needs a title and the tool's arguments")
        page += rows(args.rows[0], run(args.program, *args.rows[1:]), args.row_format)
    data = ("\n".join(page) + "\n").encode("utf-8")
    with open(args.output, "wb") as f, gzip.GzipFile(filename="", mode="wb", compresslevel=9,
                                                     fileobj=f, mtime=0) as z:
        z.write(data)


if __name__ == "__main__":
    main()
