"""Every copy a document shows of a text kept once is that text, byte for
byte: the node recipes of examples/recipes/, the reasons of the line after
a run (texts/reasons.txt) and the exit statuses (texts/status.txt).

  texts_test.py MANDOC CMAKE SOURCE_DIR MANUAL_PAGE

- README.md holds its copies by hand, each after an HTML comment that
  names its source: a fenced block after "<!-- recipe: PATH -->" is the
  file PATH, and what stands between "<!-- begin: PATH -->" and
  "<!-- end: PATH -->" is the list PATH renders to. Every batch file and
  every script that runs RATEHI in it is such a copy (or one of the
  setup blocks, "<!-- setup: ... -->").
- The manual page (MANUAL_PAGE, as the build made it) and both
  README.TXT (made here by cmake/dos-text.cmake, as the build makes them)
  are rendered from the files; what a reader sees of them is read back:
  every recipe line by line, at one indent, every reason a host gives and
  only those (README.md and the manual page name the hosts that give
  each), and the statuses.
- Each document gives the line after a run with a node's folder, and
  every example it shows of a run that failed names a reason that the
  programs print.

That the reasons are what the programs print is held by
tests/core/documented_texts_test.cc.
"""

import pathlib
import re
import subprocess
import sys
import tempfile

RECIPES = ["node.sh", "NODE.BAT", "SHARED.BAT", "NUMBERED.BAT"]
# The hosts a reason may be marked as never given on, as the documents
# name them; the Linux programs give every reason.
HOSTS = {"dos": "DOS", "windows": "Windows"}
# The node folders the examples of the line after a run name: Linux's in
# README.md and the manual page, DOS's and Windows' in each README.TXT.
LINUX_FOLDER = "/bbs/node1"
DOS_FOLDER = "C:\\BBS\\NODE1"


def text_lines(path):
    """The lines of a text file that are no note."""
    return [line for line in path.read_text("ascii").split("\n")[:-1]
            if not line.startswith("#")]


def reasons(source):
    """(text, hint lines, hosts that never give it) for each reason."""
    entries = []
    for line in text_lines(source / "texts" / "reasons.txt"):
        if line.startswith(" " * 8):
            entries[-1][1].append(line[8:])
        elif line.startswith("  not on: "):
            hosts = line[len("  not on: "):].split()
            if not set(hosts) <= set(HOSTS):
                raise ValueError(f"texts/reasons.txt: what host is {line!r}?")
            entries[-1][2].extend(hosts)
        elif line and not line.startswith(" "):
            entries.append((line, [], []))
        else:
            raise ValueError(f"texts/reasons.txt: what is {line!r}?")
    return entries


def statuses(source):
    """[(status, lines)], and the lines of the paragraph after them."""
    entries, after, part = [], [], None
    for line in text_lines(source / "texts" / "status.txt"):
        if part is after:
            after.append(line)
        elif line == "--":
            part = after
        elif re.fullmatch(r"[0-9]+", line):
            part = []
            entries.append((line, part))
        elif line:
            part.append(line)
    return entries, after


def readme_statuses(source):
    entries, after = statuses(source)
    text = ""
    for status, lines in entries:
        text += f"- `{status}`: {lines[0]}\n"
        text += "".join(f"  {line}\n" for line in lines[1:])
    return text + "\n" + "".join(f"{line}\n" for line in after)


def given_on(not_on):
    """The hosts whose programs give a reason, as README.md names them."""
    if not not_on:
        return "all"
    return ", ".join(["Linux"] + [name for host, name in HOSTS.items()
                                  if host not in not_on])


def not_on_note(not_on):
    """What the manual page adds to a reason's hint: "(not on DOS)"."""
    if not not_on:
        return ""
    return " (not on " + " or ".join(HOSTS[host] for host in not_on) + ")"


def readme_reasons(source):
    text = "| after `not written:` | look at | given on |\n|---|---|---|\n"
    for reason, hint, not_on in reasons(source)[1:]:
        text += f"| `{reason}` | {' '.join(hint)} | {given_on(not_on)} |\n"
    return text


def lines_problems(text, where, folder, source):
    """Whether text gives the line after a run with the folder of its
    examples, and whether each example of a failed run it shows, "RATEHI:
    FOLDER: not written: ..." in one quote, names a reason the programs
    print, followed by nothing or by the system's words after a colon."""
    written, *others = reasons(source)
    start = f"RATEHI: {re.escape(folder)}: "
    problems = []
    if not re.search(start + re.escape(written[0]) + r"\b", text):
        problems.append(f"{where} does not give the line RATEHI: {folder}: "
                        f"{written[0]}")
    words = re.sub(r"\s+", " ", text)
    listed = [reason for reason, _, _ in others]
    for example in re.findall(start + r"not written: ([^`'\"]*)", words):
        if example and not any(example == reason
                               or example.startswith(reason + ": ")
                               for reason in listed):
            problems.append(f"{where} shows a line with no reason the "
                            f"programs give: {example!r}")
    return problems


def readme_problems(source):
    readme = (source / "README.md").read_text("utf-8")
    problems = []
    marked = {}
    for match in re.finditer(r"^<!-- recipe: (\S+) -->\n```\w*\n(.*?)^```$",
                             readme, re.M | re.S):
        path, copy = match[1], match[2]
        marked[match.start(2)] = path
        if copy != (source / path).read_text("ascii"):
            problems.append(f"README.md's copy of {path} is not the file")
    for name in RECIPES:
        if f"examples/recipes/{name}" not in marked.values():
            problems.append(f"README.md shows no copy of {name}")
    for match in re.finditer(r"^<!-- setup: \S+ -->\n```\w*\n(.*?)^```$",
                             readme, re.M | re.S):
        marked[match.start(1)] = "set-up"
    for match in re.finditer(r"^```(\w*)\n(.*?)^```$", readme, re.M | re.S):
        runs = re.search(r"\bRATEHI\b", match[2])
        if (match[1] == "bat" or runs) and match.start(2) not in marked:
            problems.append("README.md has a recipe of its own, from no "
                            "file: " + match[2].splitlines()[0])
    for path, expected in (("texts/status.txt", readme_statuses(source)),
                           ("texts/reasons.txt", readme_reasons(source))):
        found = re.findall(rf"^<!-- begin: {path} -->\n(.*?)"
                           rf"^<!-- end: {path} -->$", readme, re.M | re.S)
        if found != [expected]:
            problems.append(f"README.md's copy of {path} is not what it "
                            "renders to:\n" + "".join(found) + "\nbut:\n"
                            + expected)
    problems += lines_problems(readme, "README.md", LINUX_FOLDER, source)
    return problems


def shows_lines(text, lines, where, what):
    """Whether text shows lines, one after the other, at one indent."""
    shown = text.split("\n")
    for at, first in enumerate(shown):
        indent = first[:len(first) - len(first.lstrip(" \t"))]
        if first[len(indent):] != lines[0]:
            continue
        if shown[at:at + len(lines)] == [indent + line if line else ""
                                         for line in lines]:
            return []
    return [f"{where} does not show {what} as it stands"]


def rendered_manual(mandoc, page):
    text = subprocess.run([mandoc, "-T", "ascii", "-O", "width=200", page],
                          check=True, capture_output=True,
                          text=True).stdout
    return re.sub(".\b", "", text).expandtabs()


def manual_problems(source, mandoc, page):
    text = rendered_manual(mandoc, page)
    problems = []
    for name in RECIPES:
        lines = (source / "examples" / "recipes" / name).read_text(
            "ascii").split("\n")[:-1]
        problems += shows_lines(text, lines, "the manual page", name)
    problems += lines_problems(text, "the manual page", LINUX_FOLDER,
                               source)
    # Each reason as a tag, its hint below it, further in, and the hosts
    # that never give it.
    shown = [line.strip() for line in text.split("\n")]
    for reason, hint, not_on in reasons(source)[1:]:
        tagged = [at for at, line in enumerate(shown)
                  if line == f"`{reason}'"]
        if not any(shown[at + 1:at + 2] == [" ".join(hint)
                                            + not_on_note(not_on)]
                   for at in tagged):
            problems.append(f"the manual page does not give {reason!r} "
                            "with its hint and hosts")
    entries, after = statuses(source)
    words = re.sub(r"\s+", " ", text)
    for status, lines in entries:
        if f"{status} {' '.join(lines)}" not in words:
            problems.append(f"the manual page lacks status {status} as "
                            "texts/status.txt gives it")
    if " ".join(after) not in words:
        problems.append("the manual page lacks the paragraph after the "
                        "statuses")
    return problems


def zip_readme_problems(source, cmake, host, scratch):
    out = scratch / f"README-{host}.TXT"
    subprocess.run([cmake, f"-DINPUT={source}/packaging/README.TXT.in",
                    f"-DOUTPUT={out}", f"-DHOST={host}",
                    "-DPROJECT_VERSION=0", "-Dhost=HOST",
                    "-Dwindows_needs=NEEDS", "-P",
                    f"{source}/cmake/dos-text.cmake"], check=True)
    text = out.read_bytes().decode("ascii").replace("\r\n", "\n")
    where = f"the {host} README.TXT"
    problems = []
    for name in RECIPES:
        if name.endswith(".BAT"):
            lines = (source / "examples" / "recipes" / name).read_text(
                "ascii").split("\n")[:-1]
            problems += shows_lines(text, lines, where, name)
    problems += lines_problems(text, where, DOS_FOLDER, source)
    others = reasons(source)[1:]
    listed = [f"    {reason}\n" + "".join(f"        {line}\n"
                                          for line in hint)
              for reason, hint, not_on in others if host not in not_on]
    if "".join(listed) not in text:
        problems.append(f"{where} does not list the reasons its host gives")
    for reason, _, not_on in others:
        if host in not_on and reason in text:
            problems.append(f"{where} lists {reason!r}, which its host "
                            "never gives")
    entries, after = statuses(source)
    shown = "".join(
        "".join(f"{(status if i == 0 else ''):5}{line}\n"
                for i, line in enumerate(lines)) + "\n"
        for status, lines in entries) + "".join(f"{line}\n" for line in after)
    if shown not in text:
        problems.append(f"{where} does not give the statuses as "
                        "texts/status.txt does")
    return problems


def main():
    mandoc, cmake, source, page = sys.argv[1:5]
    source = pathlib.Path(source)
    problems = readme_problems(source)
    problems += manual_problems(source, mandoc, page)
    with tempfile.TemporaryDirectory() as scratch:
        for host in ("dos", "windows"):
            problems += zip_readme_problems(source, cmake, host,
                                            pathlib.Path(scratch))
    for problem in problems:
        print("FAILED:", problem)
    if problems:
        return 1
    print("passed: README.md, the manual page and both README.TXT show the "
          "recipes, reasons and statuses as their files hold them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
