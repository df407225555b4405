"""Tests of check-include-graph.py on small trees of its own."""

import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_include_graph", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-include-graph.py"))
check_include_graph = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_include_graph)


class IncludeGraphTest(unittest.TestCase):
    def tree(self, files):
        """A source tree of `files` (path: text) in a temporary folder."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for path, text in files.items():
            full = os.path.join(folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return folder.name

    def test_problems_of_each_tree(self):
        cases = [
            ("downward and sideways-free includes pass", {
                "src/root/a.cpp": '#include "root/a.h"\n#include "server_api/p.h"\n#include "core/json.h"\n',
                "src/backend/b.cpp": '#include "python_env/c.h"\n#include "zip/z.h"\n',
                "src/shell/main.cpp": '#include "framework/app.h"\n#include "diagnostics/d.h"\n',
                "src/root/a_test.cpp": '#include "testing/fixtures.h"\n',
                "tools/t.cpp": '#include "shell/s.h"\n',
                "src/platform/posix/x.cpp": "#include <sys/stat.h>\n#include <gtest/gtest.h>\n",
            }, []),
            ("an include of a higher subsystem", {
                "src/root/a.cpp": '#include "core/json.h"\n  #  include "backend/pid_file.h"\n',
            }, ["src/root/a.cpp:2: root includes backend, which does not lie below it"]),
            ("the framework and the subsystems stay apart", {
                "src/framework/w.cpp": '#include "root/app_state.h"\n',
            }, ["src/framework/w.cpp:1: framework includes root, which does not lie below it"]),
            ("test support only in tests", {
                "src/zip/z.cpp": '#include "testing/fixtures.h"\n',
            }, ["src/zip/z.cpp:1: zip includes testing, which does not lie below it"]),
            ("a folder without a place, named once", {
                "src/extras/e.cpp": '#include "core/json.h"\n',
                "src/extras/e.h": "",
            }, ["src/extras: the folder extras has no place in the dependency rules"]),
            ("two folders that include each other", {
                "src/core/c.h": '#include "platform/p.h"\n',
                "src/platform/p.h": '#include "core/c.h"\n',
            }, ["src/core/c.h:1: core includes platform, which does not lie below it",
                "folders include each other in a cycle: core, platform"]),
        ]
        for name, files, want in cases:
            with self.subTest(name):
                self.assertEqual(check_include_graph.check(self.tree(files)), want)

    def test_the_layout_names_every_folder_of_src(self):
        layout = ("# P\n\n## Layout\n\n    src/core/      helpers\n    src/root/      data root,\n"
                  "                   src/extras/ in a description names nothing\n\n## Tools\n\n"
                  "    src/platform/  a block outside the Layout names nothing\n")
        cases = [
            ("every folder named", ["core", "root"], []),
            ("a folder left out, one gone", ["core", "platform", "extras"],
             ["src/extras: the README's Layout does not name it",
              "src/platform: the README's Layout does not name it",
              "src/root: the README's Layout names it, but there is no such folder"]),
        ]
        for name, folders, want in cases:
            with self.subTest(name):
                tree = self.tree({"README.md": layout, **{f"src/{f}/CMakeLists.txt": "" for f in folders}})
                self.assertEqual(check_include_graph.layout_problems(tree), want)

    def test_the_rules_themselves_have_no_cycle(self):
        for folder in check_include_graph.RESTS_ON:
            self.assertNotIn(folder, check_include_graph.allowed_below(folder))


if __name__ == "__main__":
    unittest.main()
