"""The README, the manual page and the ZIPs' README.TXT give the same exit
statuses, word for word, so that none can drift from the others.

  texts_test.py MANDOC README.md RATEHI.1 README.TXT.in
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


def main():
    mandoc, readme, page, template = sys.argv[1:5]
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
    if failed:
        return 1
    print("passed: the exit statuses read the same")
    return 0


if __name__ == "__main__":
    sys.exit(main())
