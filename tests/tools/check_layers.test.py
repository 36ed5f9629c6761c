#!/usr/bin/env python3
# tools/check-layers on a small source tree with one violation of each kind beside the same
# thing done the allowed way: it reports exactly the violations, each at its file and line, and
# fails; on the tree without them it passes.
#
#   python3 check_layers.test.py <repository root>
import os
import subprocess
import sys
import tempfile

root = sys.argv[1]
check = os.path.join(root, "tools", "check-layers")

# file -> (text, the reports it must give: line and a word of the rule's report)
TREE = {
    "core/errors.h": ("#pragma once\n", []),
    "core/clock.h": ('#pragma once\n#include "core/errors.h"\n#include "server/listener.h"\n',
                     [(3, "a floor includes only the floors below it")]),
    "core/one.h": ('#pragma once\n#include "core/two.h"\n', []),
    "core/two.h": ("#pragma once\n", []),
    "core/two.cpp": ('#include "core/two.h"\n\n#include "core/one.h"\n',
                     [(3, "closes an include cycle")]),
    "core/tty.cpp": ('// reads "/proc/self/stat" with sendfile(a, b) in a comment\n'
                     'const char* path = "/proc/self/stat";\n'
                     "void f(L& l) { l.splice(1); }\n",
                     [(2, "a file under /proc outside *.linux.cpp")]),
    "core/tty.linux.cpp": ('const char* path = "/proc/self/stat";\n', []),
    "kit/kit.h": ('#pragma once\n#include "core/errors.h"\n', []),
    "kit/permission.cpp": ('#include "kit/kit.h"\n#include "server/listener.h"\n',
                           [(2, "a floor includes only the floors below it")]),
    "api/a/a.h": ('#pragma once\n#include "kit/kit.h"\n', []),
    "api/a/a.cpp": ('#include "api/a/a.h"\n#include "api/b/b.h"\n#include "core/clock.h"\n',
                    [(2, "modules meet only through the core")]),
    "api/b/b.h": ("#pragma once\n", []),
    "api/b/b.cpp": ('#include <gtk/gtk.h>\n#include "api/b/view.gtk.h"\n',
                    [(1, "a window-system header"), (2, "a header of the GTK back end")]),
    "api/b/view.gtk.h": ('#pragma once\n#include "api/b/b.h"\n#include <gtk/gtk.h>\n', []),
    "api/b/view.gtk.cpp": ('#include "api/b/view.gtk.h"\n', []),
    "server/listener.h": ("#pragma once\n", []),
    "server/listener.cpp": ('#include "server/listener.h"\n#include "api/b/b.h"\n',
                            [(2, "outside api/ only start-up")]),
    "server/modules.cpp": ('#include "api/a/a.h"\n#include "api/b/b.h"\n', []),
    "app/runtime.cpp": ('#include "api/b/b.h"\n#include "server/listener.h"\n'
                        '#include "core/clock.h"\n', []),
    "stray.cpp": ('#include "core/errors.h"\n', [(1, "outside the floors' folders")]),
}


def run(tree):
    with tempfile.TemporaryDirectory() as source:
        for name, (text, _) in tree.items():
            path = os.path.join(source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(text)
        result = subprocess.run([sys.executable, check, source], capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines()


failures = []
status, lines = run(TREE)
if status != 1:
    failures.append("exit status %d with violations, not 1" % status)
expected = [(name, line, words) for name, (_, reports) in TREE.items() for line, words in reports]
for name, line, words in expected:
    prefix = "%s:%d: " % (name, line)
    if not any(text.startswith(prefix) and words in text for text in lines):
        failures.append("missing: %s... %s" % (prefix, words))
if len(lines) != len(expected):
    failures.append("%d reports for %d violations:\n  %s" % (len(lines), len(expected),
                                                           "\n  ".join(lines)))

clean = {name: (text, []) for name, (text, reports) in TREE.items() if not reports}
status, lines = run(clean)
if status != 0 or lines:
    failures.append("the tree without violations: status %d, reports %s" % (status, lines))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
