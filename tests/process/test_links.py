# SPDX-License-Identifier: MIT
# Every relative link of README.md and docs/*.md leads to a file of the repository, and to a heading of it.
"""The README and the pages of docs/ link each other and the repository's files: a moved
section or a renamed file must not leave a link that leads nowhere.

Each link `[text](TARGET)` or `![alt](TARGET)` outside code that is not an address
(`http:`, `https:`, `mailto:`) names a path from the page's folder, which must exist; its
`#anchor`, if any, must be a heading of the Markdown page it leads to (or of the page itself,
for `(#anchor)`), as the heading's anchor is made: lower case, punctuation dropped, spaces
turned into "-", a "-N" added to the Nth repeat.
"""
import glob
import os
import re
import sys
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))


def pages():
    return [os.path.join(REPO, 'README.md')] + sorted(glob.glob(os.path.join(REPO, 'docs', '*.md')))


def prose(text):
    """The text with fenced blocks and code spans blanked out (links there are not links)."""
    out, fenced = [], False
    for line in text.split('\n'):
        if re.match(r'^\s*(```|~~~)', line):
            fenced = not fenced
            out.append('')
        elif fenced or line.startswith('    ') and not line.lstrip().startswith(('-', '|')):
            out.append('')
        else:
            out.append(re.sub(r'(`+).*?\1', '', line))
    return '\n'.join(out)


def anchors(path):
    seen, out = {}, set()
    with open(path, encoding='utf-8') as f:
        for line in prose(f.read()).split('\n'):
            m = re.match(r'^#{1,6} +(.+?) *#* *$', line)
            if not m:
                continue
            title = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', m.group(1))  # a link's text only
            slug = re.sub(r'[^\w\- ]', '', title.lower()).replace(' ', '-')
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            out.add(slug if n == 0 else '%s-%d' % (slug, n))
    return out


def links(path):
    """(line number, target) of each link of the page."""
    with open(path, encoding='utf-8') as f:
        text = prose(f.read())
    for n, line in enumerate(text.split('\n'), 1):
        for m in re.finditer(r'!?\[[^\]]*\]\(([^)\s]+)(?: "[^"]*")?\)', line):
            yield n, m.group(1)


class LinkTest(unittest.TestCase):
    def test_relative_links_resolve(self):
        checked = 0
        for page in pages():
            for n, target in links(page):
                if re.match(r'^[a-z]+:', target):
                    continue
                checked += 1
                where = '%s:%d: %s' % (os.path.relpath(page, REPO), n, target)
                with self.subTest(link=where):
                    path, _, anchor = target.partition('#')
                    file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.exists(file), '%s: no such file' % where)
                    self.assertTrue(file.startswith(REPO + os.sep), '%s: outside the repository' % where)
                    if anchor and file.endswith('.md'):
                        self.assertIn(anchor, anchors(file), '%s: no such heading' % where)
        self.assertGreater(checked, 50)

    def test_the_check_sees_a_dead_link(self):
        """The reader finds links and headings as the pages write them."""
        readme = os.path.join(REPO, 'README.md')
        self.assertIn('docs/language.md', [t for _, t in links(readme)])
        self.assertIn('common-mistakes', anchors(os.path.join(REPO, 'docs', 'language.md')))
        self.assertNotIn('no-such-heading', anchors(readme))


if __name__ == '__main__':
    sys.argv[1:2] = []  # the program's path, which this test does not need
    unittest.main()
