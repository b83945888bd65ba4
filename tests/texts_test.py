"""The README and the manual page give the same exit statuses, word for
word, so that neither can drift from the other (the ZIPs' README.TXT is
the manual page itself).

  texts_test.py MANDOC README.md RATEHI.1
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


def main():
    mandoc, readme, page = sys.argv[1:4]
    manual = words(manual_section(mandoc, page, "EXIT STATUS"))
    ours = words(readme_section(readme, "Exit status"))
    if not manual or manual != ours:
        print("The exit statuses differ:")
        print("  manual page:", " ".join(manual))
        print("  README:     ", " ".join(ours))
        return 1
    print("passed: the exit statuses read the same")
    return 0


if __name__ == "__main__":
    sys.exit(main())
