#!/usr/bin/env bash
# scripts/run and scripts/run-example build only programs: every step of the targets they name, as
# this build's ninja file holds them, links one of those programs (or the embedding tool), never a
# test program, fuzz replay, benchmark or test library.
# Arguments: source folder, build folder, ninja.
set -euo pipefail
source=$1 build=$2 ninja=$3
status=0
for script in run run-example; do
  targets=$(sed -n 's|^scripts/build-programs ||p' "$source/scripts/$script")
  if [ -z "$targets" ]; then
    echo "scripts/$script builds no named targets (scripts/build-programs TARGET...)"
    status=1
    continue
  fi
  commands=$("$ninja" -C "$build" -t commands $targets)
  linked=$(grep -oE ' -o [^ ]+' <<<"$commands" | sed 's/^ -o //' | grep -vE '\.(o|gch)$' | sort -u)
  for output in $linked; do
    case " $targets kx_embed_files " in
      *" $output "*) ;;
      *) echo "scripts/$script builds $output"; status=1 ;;
    esac
  done
  if grep -qE 'libkx_test|libkx_fuzz|gtest' <<<"$commands"; then
    echo "scripts/$script builds test libraries"
    status=1
  fi
done
for program in kestrel-runner kestrel-studio kestrel-example-seal; do
  grep -q "^scripts/build-programs .*\b$program\b" "$source/scripts/run" || { echo "scripts/run does not build $program"; status=1; }
done
exit $status
