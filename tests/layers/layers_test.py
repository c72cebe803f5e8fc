"""scripts/layers.py against small trees, each with one fault of its kind, and the real tree."""

import functools
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import script_tree  # noqa: E402

ROOT = script_tree.ROOT
check = functools.partial(script_tree.check, "layers.py")


class LayersTest(unittest.TestCase):
    def test_each_kind_of_fault_fails_and_names_its_include(self):
        cases = [
            # (name, files, what the output must say)
            ("upward", {"ole/a.cpp": '#include "automation/b.h"\n', "automation/b.h": ""},
             "ole/a.cpp:1: ole -> automation runs upward"),
            ("sideways", {"bus/a.cpp": '#include "com/b.h"\n', "com/b.h": ""},
             "bus/a.cpp:1: bus -> com runs sideways"),
            ("a concern reaching its own half", {"ui/a.cpp": '#include "ui/linux/b.h"\n', "ui/linux/b.h": ""},
             "ui -> ui/linux runs upward"),
            ("shared code reaching a platform", {"drawhost/cli/a.cpp": '#include "toolkit/b.h"\n', "toolkit/b.h": ""},
             "drawhost/cli -> toolkit: a shared folder reaches linux code"),
            ("one platform reaching the other",
             {"app/linux/a.cpp": '#include "ole/win32/b.h"\n', "ole/win32/b.h": ""},
             "app/linux -> ole/win32: linux code reaches win32 code"),
            ("an unplaced folder", {"gadgets/a.cpp": "int a;\n"}, "gadgets: not in the layer table"),
            ("a platform #if outside the seam", {"ole/a.cpp": "#ifdef _WIN32\n#endif\n"},
             "ole/a.cpp:1: #ifdef _WIN32: only a seam header"),
        ]
        for name, files, said in cases:
            with self.subTest(name):
                code, output = check(files)
                self.assertEqual(code, 1, output)
                self.assertIn(said, output)

    def test_downward_edges_halves_and_the_seam_header_pass(self):
        code, output = check({
            "ui/a.cpp": '#include "host/b.h"\n',
            "host/b.h": '#include "ole/c.h"\n',
            "ole/c.h": "",
            "ui/linux/d.cpp": '#include "ui/a.h"\n#include "ole/c.h"\n',
            "app/win32/e.cpp": '#include "com/f.h"\n#include "ui/win32/g.h"\n',
            "com/f.h": "",
            "ui/win32/g.h": "",
            "ui/platform.h": "#if defined(_WIN32)\n#endif\n",
            "tests/x.cpp": '#include "app/linux/anything.h"\n#ifdef _WIN32\n#endif\n',
        })
        self.assertEqual(code, 0, output)
        self.assertIn("all downward", output)

    def test_the_project_itself_passes(self):
        code, output = check({}, root=ROOT)
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
