#!/usr/bin/env python3
"""Writes a deterministic corpus of Markdown files for the convert benchmark.

usage: gen_corpus.py DIR COUNT
"""
import os
import random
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


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20260515)
    for n in range(count):
        d = os.path.join(root, "part%02d" % (n % 20))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "doc%04d.md" % n), "w") as f:
            f.write(document(rng, n))


if __name__ == "__main__":
    main()
