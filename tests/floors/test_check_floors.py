"""scripts/check_floors.py on small trees: a tree that keeps the floors passes, and each kind of
fault is reported at its file and line, with a failing status."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check_floors.py")

# A tree that keeps the floors: each file includes only lower floors or its own part.
GOOD = {
    "core/result.h": "#pragma once\n#include <string>\n",
    "core/json.h": '#pragma once\n#include "result.h"\n',
    "core/fs/read_file.h": '#pragma once\n#include "../result.h"\n',
    "core/settings.cpp": '#include "fs/read_file.h"\n',
    "core/xlsx/workbook.h": '#include "../json.h"\n',
    "core/history/store.h": '#include "../json.h"\n',
    "core/upload/allow_list.cpp": '#include "core/service_hosts.h"\n#include "../history/store.h"\n',
    "core/commands/native_commands.cpp": '#include "../upload/allow_list.cpp"\n',
    "platform/linux/secret_store.cpp": "#include <libsecret/secret.h>\n#include <glib.h>\n"
                                       '#include "core/json.h"\n',
    "cli/main.cpp": '#include "core/commands/native_commands.cpp"\n'
                    '#include "platform/linux/secret_store.cpp"\n',
    "shell/shell.h": '#include "core/json.h"\n',
    "shell/gtk/gtk_shell.cpp": "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n"
                               '#include "shell/shell.h"\n',
    "app/main.cpp": '#include "shell/shell.h"\n#include "cli/main.cpp"\n',
}

# (what is added to the good tree, the file and line reported, a word of the report)
FAULTS = [
    ({"core/json.h": '#pragma once\n#include "result.h"\n#include "upload/allow_list.cpp"\n'},
     "native/core/json.h:3:", 'above its own floor "core base"'),
    ({"core/history/store.h": '#include "../upload/allow_list.cpp"\n'},
     "native/core/history/store.h:1:", 'of the floor "upload"'),
    ({"core/upload/gate.h": '#include "../commands/native_commands.cpp"\n'},
     "native/core/upload/gate.h:1:", 'of the floor "commands"'),
    ({"core/fs/dir.h": '#include "../settings.cpp"\n'},
     "native/core/fs/dir.h:1:", 'of the floor "local files"'),
    ({"core/paths.h": '#include "../shell/shell.h"\n'},
     "native/core/paths.h:1:", 'of the floor "front ends"'),
    ({"core/upload/http.cpp": "#include <string>\n#  include <gtk/gtk.h>\n"},
     "native/core/upload/http.cpp:2:", "a library of the window"),
    ({"core/upload/proxy.cpp": "#include <gio/gio.h>\n"},
     "native/core/upload/proxy.cpp:1:", "only shell/gtk/ and platform/linux/"),
    ({"shell/page_message.cpp": "#include <webkit2/webkit2.h>\n"},
     "native/shell/page_message.cpp:1:", "a library of the window"),
    ({"cli/upload.cpp": "#include <glib.h>\n"},
     "native/cli/upload.cpp:1:", "only shell/gtk/ and platform/linux/"),
    ({"cli/upload.cpp": '#include "shell/shell.h"\n'},
     "native/cli/upload.cpp:1:", "the parts of one floor include nothing of each other"),
    ({"shell/shell.cpp": '#include "gtk/gtk_shell.cpp"\n'},
     "native/shell/shell.cpp:1:", 'of the floor "window"'),
    ({"platform/linux/proxy.cpp": '#include "cli/main.cpp"\n'},
     "native/platform/linux/proxy.cpp:1:", 'of the floor "front ends"'),
    ({"core/upload/a.cpp": '#include "no_such.h"\n'},
     "native/core/upload/a.cpp:1:", "no file of native/"),
    ({"tools/x.cpp": "\n"}, "native/tools/x.cpp:1:", "stands on no floor"),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, "native", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class CheckFloors(unittest.TestCase):
    def test_a_tree_that_keeps_the_floors_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, GOOD)
            done = run_check(root)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(done.stdout, "")

    def test_each_fault_is_reported_where_it_is(self):
        for added, where, words in FAULTS:
            with self.subTest(where=where), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**GOOD, **added})
                done = run_check(root)
                self.assertEqual(done.returncode, 1, done.stdout)
                lines = done.stdout.splitlines()
                self.assertEqual(len(lines), 1, done.stdout)
                self.assertTrue(lines[0].startswith(where), lines[0])
                self.assertIn(words, lines[0])


if __name__ == "__main__":
    unittest.main()
