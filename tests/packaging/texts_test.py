"""The README, the manual page and the ZIPs' README.TXT give the same exit
statuses, word for word, so that none can drift from the others, and list
the reasons that -v prints exactly as the programs print them.

  texts_test.py MANDOC README.md RATEHI.1 README.TXT.in command_line.cc
"""

import re
import subprocess
import sys


def words(text):
    return re.findall(r"[a-z0-9]+", text.lower())


def manual_section(mandoc, page, title):
    rendered = subprocess.run([mandoc, "-T", "ascii", page], check=True,
                              capture_output=True, text=True).stdout
    rendered = re.sub(".\b", "", rendered)
    match = re.search(rf"^{title}\n(.*?)^\S", rendered, re.M | re.S)
    return match[1] if match else ""


def readme_section(readme, title):
    text = open(readme, encoding="utf-8").read()
    # The list that opens the section, up to its first blank line.
    match = re.search(rf"^### {title}\n\n(.*?)\n\n", text, re.M | re.S)
    return match[1] if match else ""


def zip_readme_section(template, title):
    text = open(template, encoding="ascii").read()
    # The statuses, each a paragraph that opens with its number.
    match = re.search(rf"^{title}\n\n(0 .*?\n\n255 .*?)\n\n", text,
                      re.M | re.S)
    return match[1] if match else ""


def printed_reasons(source):
    """The line after a run's texts, from the one string that holds them,
    with the door files' names put in: the first says the output was
    written, the others follow "not written:"."""
    text = open(source, encoding="utf-8").read()
    match = re.search(r"kReasonTexts =\n(.*?)sv;", text, re.S)
    joined = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', match[1]))
    joined = joined.replace(r"\5", "dorinfo1.def")
    joined = joined.replace(r"\6", "dorinfo2.def")
    return joined.split(r"\n")[:-1]


def listed_reasons(readme, page, template):
    """Each document's one list of the reasons, in its order."""
    readme_text = open(readme, encoding="utf-8").read()
    table = re.search(r"^\| after `not written:`.*?\n\n", readme_text,
                      re.M | re.S)
    page_text = open(page, encoding="utf-8").read()
    template_text = open(template, encoding="ascii").read()
    indented = re.search(r'^What follows "not written:".*?\n\n(.*?)\n\n',
                         template_text, re.M | re.S)
    return {
        "README.md": (readme_text,
                      re.findall(r"^\| `(.*?)` ", table[0] if table else "",
                                 re.M)),
        "the manual page": (page_text,
                            re.findall(r"^\.It Ql (.*)$", page_text, re.M)),
        "README.TXT": (template_text,
                       re.findall(r"^    (\S.*)$",
                                  indented[1] if indented else "", re.M)),
    }


def reasons_failed(source, readme, page, template):
    written, *not_written = printed_reasons(source)
    failed = len(not_written) < 2
    for name, (text, listed) in listed_reasons(readme, page, template).items():
        if listed != not_written:
            print(f"The reasons {name} lists are not those printed:")
            print("  printed:", not_written)
            print(f"  {name}:", listed)
            failed = True
        # The line names the node's folder after the program's.
        if not re.search(rf"RATEHI: \S+: {re.escape(written)}", text):
            print(f"{name} does not give the line RATEHI: FOLDER: {written}")
            failed = True
    return failed


def main():
    mandoc, readme, page, template, source = sys.argv[1:6]
    manual = words(manual_section(mandoc, page, "EXIT STATUS"))
    texts = {
        "README.md": words(readme_section(readme, "Exit status")),
        "README.TXT": words(zip_readme_section(template, "EXIT STATUS")),
    }
    failed = not manual
    for name, ours in texts.items():
        if ours != manual:
            print(f"The exit statuses of the manual page and {name} differ:")
            print("  manual page:", " ".join(manual))
            print(f"  {name}:", " ".join(ours))
            failed = True
    if reasons_failed(source, readme, page, template):
        failed = True
    if failed:
        return 1
    print("passed: the exit statuses read the same, and the reasons are "
          "listed as printed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
