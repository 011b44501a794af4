#!/usr/bin/env python3
"""Checks the numbers and lists the documentation states against the code.

Run as: python3 check_docs.py SOURCE_DIR PELMAIL

- The export count, from the header, the definition file of the DLL and
  the C# declarations (which must agree), against every "N functions" or
  "N `pel` functions" phrase of the README, the header's opening comment,
  docs/, the Python binding's README and the C# file's opening comment.
- The Python package's public methods, properties and keyword arguments
  (read from its source) against bindings/python/README.md.
- pelmail's options: those its option parser takes (tools/pelmail/options.cpp)
  against its --help text; each command's options in the --help synopsis
  against that command's synopsis in the README and in the man page
  (docs/pelmail.1); every option of the --help against the man page and the
  README.

Each mismatch is printed; the exit status is 1 when there is any.
"""

import ast
import pathlib
import re
import subprocess
import sys

problems = []


def problem(text):
    problems.append(text)


def read(path):
    return path.read_text(encoding="utf-8")


# ---- the export count ---------------------------------------------------

def export_count(root):
    header = read(root / "include" / "pel32.h")
    declared = re.findall(r"PEL32_EXPORT\s+int32_t\s+PELAPI\s+(pel\w+)\s*\(", header)
    definition = read(root / "windows" / "PEL32.def")
    exported = re.findall(r"^\s+(pel\w+)@\d+\s+@\d+\s*$", definition, re.M)
    csharp = read(root / "bindings" / "csharp" / "Pel32.cs")
    bound = re.findall(r"public static extern int (pel\w+)\s*\(", csharp)
    if not declared:
        problem("include/pel32.h: no function declarations found")
    for name, found in (("windows/PEL32.def", exported), ("bindings/csharp/Pel32.cs", bound)):
        if sorted(found) != sorted(declared):
            problem("%s names %d functions, the header %d (differing: %s)" % (
                name, len(found), len(declared),
                ", ".join(sorted(set(found) ^ set(declared))) or "a name twice"))
    return len(declared), header


# "26 functions", "the 26 `pel` functions", "exactly the 26 `pel`
# functions": a number before "functions", a backticked word between at most.
COUNT_PHRASE = re.compile(r"\b(\d+)\s+(?:`pel`\s+)?functions\b")


def check_counts(root, count, header):
    opening = header[:header.find("*/")]
    csharp = read(root / "bindings" / "csharp" / "Pel32.cs")
    texts = {"include/pel32.h (opening comment)": opening,
             "bindings/csharp/Pel32.cs (opening comment)": csharp[:csharp.find("using ")]}
    for path in [root / "README.md", root / "bindings" / "python" / "README.md",
                 *sorted((root / "docs").glob("*.md")), root / "docs" / "pelmail.1"]:
        texts[str(path.relative_to(root))] = read(path)
    seen = 0
    for name, text in texts.items():
        for match in COUNT_PHRASE.finditer(text):
            seen += 1
            if int(match.group(1)) != count:
                line = text.count("\n", 0, match.start()) + 1
                problem("%s:%d says %r; the library exports %d functions" % (
                    name, line, match.group(0), count))
    if seen == 0:
        problem("no document states the number of functions")


# ---- the Python package ---------------------------------------------------

def python_api(root):
    """The public names of the package's classes Library and Channel: methods,
    properties and the optional and keyword-only arguments of each method."""
    tree = ast.parse(read(root / "bindings" / "python" / "pel32" / "api.py"))
    methods, keywords = set(), set()
    for node in tree.body:
        if not (isinstance(node, ast.ClassDef) and node.name in ("Library", "Channel")):
            continue
        for item in node.body:
            if not isinstance(item, ast.FunctionDef) or item.name.startswith("_"):
                continue
            methods.add(item.name)
            # The arguments a caller may leave out or must name.
            optional = item.args.args[len(item.args.args) - len(item.args.defaults):]
            keywords.update(a.arg for a in optional + item.args.kwonlyargs)
    return methods, keywords


def check_python(root):
    readme = read(root / "bindings" / "python" / "README.md")
    methods, keywords = python_api(root)
    if len(methods) < 10:
        problem("bindings/python/pel32/api.py: only %d public methods found" % len(methods))
    for name in sorted(methods):
        # As code: `name`, .name or name( in the text or an example.
        if not re.search(r"(`|\.)%s\b|\b%s\(" % (name, name), readme):
            problem("bindings/python/README.md does not describe the method %s" % name)
    for name in sorted(keywords):
        if not re.search(r"`%s`|\b%s=" % (name, name), readme):
            problem("bindings/python/README.md does not describe the keyword %s" % name)


# ---- pelmail --------------------------------------------------------------

OPTION = re.compile(r"--[a-z][a-z0-9-]*")


def synopsis(lines):
    """Command -> its options, from synopsis lines that each start a command
    with "pelmail CMD" and may go on over indented lines."""
    commands, current = {}, None
    for line in lines:
        start = re.match(r"\s*pelmail (\S+)", line)
        if start:
            # "pelmail --help | --version" belongs to no command.
            current = None if start.group(1).startswith("-") else start.group(1)
            if current:
                commands.setdefault(current, set())
        if current:
            commands[current].update(OPTION.findall(line))
    return commands


def check_pelmail(root, pelmail):
    run = subprocess.run([pelmail, "--help"], capture_output=True, text=True, check=False)
    if run.returncode != 0:
        problem("pelmail --help exited with %d" % run.returncode)
        return
    helptext = run.stdout
    usage, _, rest = helptext.partition("\n\n")
    if not usage.startswith("usage:"):
        problem("pelmail --help does not start with its synopsis")
        return
    usage_lines = usage.splitlines()[1:]
    common_at = next((i for i, l in enumerate(usage_lines) if "each command also takes" in l),
                     len(usage_lines))
    commands = synopsis(usage_lines[:common_at])
    common = set(OPTION.findall("\n".join(usage_lines[common_at:])))
    help_options = set(OPTION.findall(helptext))

    # The parser's options, each compared by name in options.cpp.
    parser = read(root / "tools" / "pelmail" / "options.cpp")
    parsed = set(re.findall(r'name == "(--[a-z0-9-]+)"', parser))
    if len(parsed) < 20:
        problem("tools/pelmail/options.cpp: only %d options found" % len(parsed))
    for option in sorted(parsed - help_options):
        problem("pelmail takes %s, which its --help does not mention" % option)
    listed = set().union(*commands.values()) | common
    for option in sorted(parsed - listed - {"--help", "--version"}):
        problem("pelmail --help's synopsis leaves out %s" % option)

    readme = read(root / "README.md")
    section = readme[readme.find("## The command-line tool"):]
    section = section[:section.find("\n## ", 1)]
    block = [l for l in section.splitlines() if l.startswith("    ")]
    # The synopsis ends with "pelmail --help | --version"; the indented
    # examples after it (a signed send, crontab lines) are no part of it.
    end = next((i for i, l in enumerate(block) if l.strip().startswith("pelmail --help")),
               len(block))
    documented = synopsis(block[:end + 1])
    for command, options in sorted(commands.items()):
        if command not in documented:
            problem("the README's pelmail synopsis has no '%s' command" % command)
            continue
        for option in sorted(options - documented[command]):
            problem("the README's synopsis of 'pelmail %s' leaves out %s" % (command, option))
        for option in sorted(documented[command] - options):
            problem("the README's synopsis of 'pelmail %s' has %s, which --help does not give it"
                    % (command, option))
    for option in sorted(common):
        if option not in section:
            problem("the README's pelmail section does not mention %s" % option)

    page = read(root / "docs" / "pelmail.1")
    # The page's synopsis, each command as the --help synopsis has it.
    section = page[page.find(".SH SYNOPSIS"):page.find(".SH DESCRIPTION")]
    roff = [re.sub(r"^\.\w+\s*", "", l).replace("\\-", "-") for l in section.splitlines()]
    also = next((i for i, l in enumerate(roff) if "each command also takes" in l.lower()), len(roff))
    paged = synopsis(roff[:also])
    for option in sorted((common ^ set(OPTION.findall("\n".join(roff[also:]))))):
        problem("docs/pelmail.1's synopsis and --help's differ in %s, which every command takes"
                % option)
    for command, options in sorted(commands.items()):
        if command not in paged:
            problem("docs/pelmail.1's synopsis has no '%s' command" % command)
            continue
        for option in sorted(options ^ paged[command]):
            problem("docs/pelmail.1's synopsis of 'pelmail %s' and --help's differ in %s"
                    % (command, option))
    for option in sorted(help_options):
        if option.replace("-", "\\-") not in page:
            problem("docs/pelmail.1 does not mention %s" % option)
    page_options = {o.replace("\\-", "-") for o in re.findall(r"(?:\\-){2}[a-z][a-z0-9\\-]*", page)}
    for option in sorted({o.rstrip("-") for o in page_options} - help_options):
        problem("docs/pelmail.1 names %s, which pelmail --help does not" % option)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_docs.py SOURCE_DIR PELMAIL")
    root = pathlib.Path(sys.argv[1]).resolve()
    count, header = export_count(root)
    check_counts(root, count, header)
    check_python(root)
    check_pelmail(root, sys.argv[2])
    for text in problems:
        print("MISMATCH: " + text)
    if problems:
        sys.exit(1)
    print("the documents agree with the code (%d functions)" % count)


if __name__ == "__main__":
    main()
