#!/usr/bin/env python3
"""check-figures.py ROOT TOOL=PATH...: the figures the pages quote are what
the tools print.

A page names the run a figure comes from, in a comment a reader never sees:

    <!-- run NAME in FOLDER: TOOL ARGUMENT... -->

(FOLDER relative to the top of the repository; TOOL one of those given on
the command line, e.g. velto-fleet=build/native/bin/velto-fleet), and marks
each figure with the field of that run's JSON output it quotes, at the end
of the text that shows it, on the same line:

    | reset the count | 21,465 <!-- figure NAME switched_to_notify int --> |

The check runs every named command once, takes the field (a dotted path;
a number indexes a list), writes it in the figure's form and requires that
text on the marker's line before the marker. Forms: int (21,465), millions
(53.7 million), f1 (23.7), pct (97.3 %). Exit 0 when every figure holds,
1 with one line per figure that does not.
"""
import json
import os
import re
import shlex
import subprocess
import sys

RUN = re.compile(r'<!--\s*run\s+(\S+)\s+in\s+(\S+):\s*(.*?)\s*-->')
FIGURE = re.compile(r'<!--\s*figure\s+(\S+)\s+(\S+)\s+(\S+)\s*-->')


def form(value, kind):
    if value is None:
        return 'never'
    if kind == 'int':
        return '{:,}'.format(int(round(value)))
    if kind == 'millions':
        return '{:.1f} million'.format(value / 1e6)
    if kind == 'f1':
        return '{:.1f}'.format(value)
    if kind == 'pct':
        return '{:.1f} %'.format(value * 100)
    raise ValueError('unknown form %r' % kind)


def field(document, path):
    value = document
    for part in path.split('.'):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def main(root, tools):
    root = os.path.abspath(root)
    runs, figures = {}, []
    for folder, _, files in os.walk(root):
        if os.path.relpath(folder, root).split(os.sep)[0] in ('build', '.git'):
            continue
        for name in sorted(files):
            if not name.endswith('.md'):
                continue
            page = os.path.join(folder, name)
            with open(page, encoding='utf-8') as f:
                fenced = False
                for number, line in enumerate(f, 1):
                    # Markers shown as examples (code blocks, code spans)
                    # are not markers.
                    if re.match(r'^\s*(```|~~~)', line):
                        fenced = not fenced
                    if fenced or line.startswith('    ') or line.startswith('\t'):
                        continue
                    line = re.sub(r'`[^`]*`', '``', line)
                    where = '%s:%d' % (os.path.relpath(page, root), number)
                    for m in RUN.finditer(line):
                        runs[m.group(1)] = (m.group(2), shlex.split(m.group(3)), where)
                    for m in FIGURE.finditer(line):
                        figures.append((where, line[:m.start()], m.group(1), m.group(2),
                                        m.group(3)))
    problems, outputs = [], {}
    for name, (folder, words, where) in sorted(runs.items()):
        if not words or words[0] not in tools:
            problems.append('%s: run %s: no tool %r given' % (where, name, words[:1]))
            continue
        done = subprocess.run([tools[words[0]]] + words[1:], cwd=os.path.join(root, folder),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            problems.append('%s: run %s exited with %d: %s' % (where, name, done.returncode,
                                                               done.stderr.strip()))
            continue
        outputs[name] = json.loads(done.stdout)
    for where, text, name, path, kind in figures:
        if name not in runs:
            problems.append('%s: figure of an unnamed run %s' % (where, name))
            continue
        if name not in outputs:
            continue
        try:
            expected = form(field(outputs[name], path), kind)
        except (KeyError, IndexError, ValueError, TypeError) as e:
            problems.append('%s: %s %s: %s' % (where, name, path, e))
            continue
        # The figure is the last one before its marker.
        shown = re.findall(r'[\d,.]+(?: million| %)?|never', text)
        if not shown or shown[-1] != expected:
            problems.append('%s: the page says %s, %s prints %s for %s'
                            % (where, shown[-1] if shown else 'nothing', name, expected, path))
    for p in problems:
        print(p)
    print('check-figures: %d runs, %d figures, %d differ' % (len(runs), len(figures),
                                                              len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: check-figures.py ROOT TOOL=PATH...')
    tools = dict(a.split('=', 1) for a in sys.argv[2:])
    sys.exit(main(sys.argv[1], tools))
