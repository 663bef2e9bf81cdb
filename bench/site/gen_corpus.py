#!/usr/bin/env python3
"""Writes a deterministic corpus of Markdown files for the convert benchmark.

usage: gen_corpus.py DIR COUNT [md|adoc]

With "adoc" the same documents are written in AsciiDoc (same words, same
structure: header, sections, lists, code blocks, quotes, inline marks).
"""
import os
import random
import re
import sys

WORDS = ("velmo converts every markup file of a directory into a page beside it "
         "through a template the second run writes nothing when the tree is up to date "
         "lists tables links code quotes emphasis headings paragraphs search preview").split()


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(8, 18))]
    i = rng.randrange(len(words))
    words[i] = rng.choice(["*%s*", "**%s**", "`%s`", "[%s](other.html)"]) % words[i]
    return " ".join(words).capitalize() + "."


def document(rng, n):
    out = ["---", "title: Document %d" % n, "description: Generated page %d" % n,
           "keywords: [bench, corpus, page%d]" % n, "---", "", "# Document %d" % n, ""]
    for s in range(rng.randint(3, 6)):
        out += ["## Section %d.%d" % (n, s + 1), ""]
        for _ in range(rng.randint(2, 4)):
            out += [" ".join(sentence(rng) for _ in range(rng.randint(2, 5))), ""]
        kind = rng.randrange(4)
        if kind == 0:
            out += ["- %s" % sentence(rng) for _ in range(rng.randint(3, 7))] + [""]
        elif kind == 1:
            out += ["%d. %s" % (i + 1, sentence(rng)) for i in range(rng.randint(3, 6))] + [""]
        elif kind == 2:
            out += ["```sh", "velmo convert docs/%d" % n, "ls docs/*.html | wc -l", "```", ""]
        else:
            out += ["> " + sentence(rng), ""]
    return "\n".join(out) + "\n"


def inline_adoc(text):
    text = re.sub(r"\[([^]]*)\]\(([^)]*)\)", r"link:\2[\1]", text)
    text = re.sub(r"\*\*([^*]+)\*\*", "\x00\\1\x00", text)
    text = re.sub(r"\*([^*]+)\*", r"_\1_", text)
    return text.replace("\x00", "*")


def to_adoc(md):
    """The Markdown document of document() in AsciiDoc."""
    out, lines, i = [], md.split("\n"), 0
    meta = {}
    if lines[0] == "---":
        i = lines.index("---", 1)
        for line in lines[1:i]:
            key, _, value = line.partition(": ")
            meta[key] = value
        i += 1
    title_done = False
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("# ") and not title_done:
            out += ["= " + meta.get("title", line[2:]),
                    ":description: " + meta.get("description", ""),
                    ":keywords: " + meta.get("keywords", "").strip("[]")]
            title_done = True
        elif line.startswith("## "):
            out.append("== " + line[3:])
        elif line.startswith("- "):
            out.append("* " + inline_adoc(line[2:]))
        elif re.match(r"\d+\. ", line):
            out.append(". " + inline_adoc(line.split(" ", 1)[1]))
        elif line.startswith("```"):
            out += ["[source,%s]" % line[3:], "----"]
            while lines[i] != "```":
                out.append(lines[i])
                i += 1
            i += 1
            out.append("----")
        elif line.startswith("> "):
            out += ["____", inline_adoc(line[2:]), "____"]
        else:
            out.append(inline_adoc(line))
    return "\n".join(out).lstrip("\n")


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    fmt = sys.argv[3] if len(sys.argv) > 3 else "md"
    rng = random.Random(20260515)
    for n in range(count):
        d = os.path.join(root, "part%02d" % (n % 20))
        os.makedirs(d, exist_ok=True)
        text = document(rng, n)
        if fmt == "adoc":
            text = to_adoc(text)
        with open(os.path.join(d, "doc%04d.%s" % (n, fmt)), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
