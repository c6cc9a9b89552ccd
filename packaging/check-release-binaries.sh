#!/usr/bin/env bash
# Fails unless every program file given is fit for release: it must not let WebDriver automate the
# web view, and it must carry none of the hooks that only the test builds have (the test-only
# operations of the page bridge and the engine's *_for_tests overrides).
#
#   packaging/check-release-binaries.sh FILE...
#
# The checks read the dynamic symbol table (what the program asks of WebKitGTK), the full symbol
# table (so the files must not be stripped) and the program's strings.
set -euo pipefail

# Dynamic symbols a program may only reference when automation is allowed.
forbidden_imports='automation'
# Symbol names of test-only code.
forbidden_symbols='_for_tests'
# Texts that only test builds contain: the test-only bridge operation, the inspector address
# WebKitWebDriver hands to the program, the automation session signal.
forbidden_strings=('test:drop' 'WEBKIT_INSPECTOR_SERVER' 'automation-started')

[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
status=0
for file in "$@"; do
  bad() { echo "$file: $*" >&2; status=1; }
  if [ "$(head -c 4 "$file" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 7f454c46 ]; then
    bad "not an ELF program file"
    continue
  fi
  if hits=$(nm -D --undefined-only "$file" | awk '{print $NF}' | grep -E "$forbidden_imports"); then
    bad "references automation: $(echo $hits)"
  fi
  symbols=$(nm "$file" 2>&1) || true
  if ! grep -q ' [TtDdBbRr] ' <<<"$symbols"; then
    bad "has no symbol table, so test-only code cannot be ruled out (do not strip before checking)"
  # A file's static initialiser is named after its first function (_GLOBAL__sub_I_<name>), which
  # says nothing about whether that function is still in the program.
  elif hits=$(awk '{print $NF}' <<<"$symbols" | grep -v '^_GLOBAL__sub_I_' |
      grep -E "$forbidden_symbols"); then
    bad "carries test-only code: $(echo $hits)"
  fi
  texts=$(strings -a "$file")
  for text in "${forbidden_strings[@]}"; do
    if grep -qF -- "$text" <<<"$texts"; then bad "contains the test-build text '$text'"; fi
  done
done
exit $status
