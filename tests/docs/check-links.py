#!/usr/bin/env python3
"""check-links.py ROOT: every relative link of README.md and docs/**/*.md.

A link must name a file or folder that exists; a link with #anchor must name
a heading of the page it points to (GitHub's anchors: lower case, blanks as
hyphens, punctuation other than hyphens and underscores dropped). A link
whose text is itself a page name ("deploying.md", "../releases/README.md")
must point to that page, so that a reader who goes by the name finds it.
Links to other sites are not followed. Exit 0 when all hold, 1 with one line
per broken link otherwise.
"""
import os
import re
import sys

LINK = re.compile(r'(!?)\[([^\]]*)\]\(([^)\s]+)\)')
FENCE = re.compile(r'^\s*(```|~~~)')


def pages(root):
    yield os.path.join(root, 'README.md')
    for folder, _, files in os.walk(os.path.join(root, 'docs')):
        for name in sorted(files):
            if name.endswith('.md'):
                yield os.path.join(folder, name)


def prose_lines(path):
    """The page's lines outside fenced and indented code blocks."""
    fenced = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if fenced or line.startswith('    ') or line.startswith('\t'):
                continue
            yield number, line


def anchor(heading):
    text = re.sub(r'[`*_]', lambda m: '_' if m.group(0) == '_' else '', heading.strip())
    text = text.lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(path):
    found, seen = set(), {}
    for _, line in prose_lines(path):
        m = re.match(r'^#{1,6}\s+(.*?)\s*#*\s*$', line)
        if not m:
            continue
        a = anchor(m.group(1))
        n = seen.get(a, 0)
        seen[a] = n + 1
        found.add(a if n == 0 else '%s-%d' % (a, n))
    return found


def main(root):
    root = os.path.abspath(root)
    problems = []
    checked = 0
    for page in pages(root):
        here = os.path.dirname(page)
        shown = os.path.relpath(page, root)
        for number, line in prose_lines(page):
            # Inline code may show link syntax as an example; it is no link.
            line = re.sub(r'`[^`]*`', '``', line)
            for m in LINK.finditer(line):
                text, target = m.group(2), m.group(3)
                if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                    continue
                checked += 1
                where = '%s:%d: (%s)' % (shown, number, target)
                file_part, _, fragment = target.partition('#')
                path = os.path.normpath(os.path.join(here, file_part)) if file_part else page
                if not os.path.exists(path):
                    problems.append('%s no such file' % where)
                    continue
                if fragment and path.endswith('.md') and fragment not in anchors(path):
                    problems.append('%s no heading with the anchor #%s' % (where, fragment))
                named = text.strip().strip('`')
                if re.fullmatch(r'[\w./-]+\.md', named):
                    # A name with folders may be read from the page's folder
                    # or from the top of the repository.
                    same = (os.path.normpath(os.path.join(here, named)) == path or
                            os.path.normpath(os.path.join(root, named)) == path or
                            ('/' not in named and os.path.basename(path) == named))
                    if not same:
                        problems.append('%s the link is named %s but leads to %s'
                                        % (where, named, os.path.relpath(path, root)))
    for p in problems:
        print(p)
    print('check-links: %d links checked, %d broken' % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
