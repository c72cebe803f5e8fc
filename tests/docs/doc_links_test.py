"""scripts/doc_links.py against small trees of Markdown files, and against the real tree."""

import functools
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import script_tree  # noqa: E402

ROOT = script_tree.ROOT
check = functools.partial(script_tree.check, "doc_links.py")


class DocLinksTest(unittest.TestCase):
    def test_a_link_to_nothing_fails_and_is_named(self):
        cases = [
            # (name, files, what the output must say)
            ("README to a missing doc", {"README.md": "See [the map](docs/MAP.md).\n"},
             "README.md:1: docs/MAP.md does not exist"),
            ("a doc to a missing sibling", {"docs/a.md": "x\n\n[b](b.md#part)\n"}, "docs/a.md:3: b.md#part does not exist"),
            ("a picture that is not there", {"docs/a.md": "![layers](layers.svg)\n"}, "docs/a.md:1: layers.svg does not exist"),
            ("a link up and out of docs/", {"docs/sub/a.md": "[r](../../NOPE.md)\n"}, "../../NOPE.md does not exist"),
        ]
        for name, files, said in cases:
            with self.subTest(name):
                code, output = check(files)
                self.assertEqual(code, 1, output)
                self.assertIn(said, output)

    def test_good_links_web_links_anchors_and_code_pass(self):
        code, output = check({
            "README.md": "[map](docs/a.md) [part](docs/a.md#one) [web](https://example.org/x.md) [here](#top)\n",
            "docs/a.md": "![pic](pic.svg) [up](../README.md)\n```\n[in a fence](gone.md)\n```\n`[in a span](gone.md)`\n",
            "docs/pic.svg": "<svg/>",
        })
        self.assertEqual(code, 0, output)

    def test_this_tree_passes(self):
        code, output = check({}, root=ROOT)
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
