#!/usr/bin/env bash
# scripts/check-layers on a small repository of its own: it passes on includes that go down or stay
# in a layer, and fails, naming the file, on each include of a layer above.
set -euo pipefail
script="$1/scripts/check-layers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A fresh repository holding the given "file:include" pairs; prints check-layers' verdict.
check() {
  local repo="$work/repo$RANDOM$RANDOM"
  mkdir -p "$repo/scripts"
  cp "$script" "$repo/scripts/check-layers"
  git -C "$repo" init -q
  for pair in "$@"; do
    local file="${pair%%:*}" inc="${pair#*:}"
    mkdir -p "$repo/$(dirname "$file")"
    printf '#include "%s"\n' "$inc" >>"$repo/$file"
  done
  git -C "$repo" add -A
  if "$repo/scripts/check-layers" 2>"$repo/err"; then echo pass; else echo "fail $(cat "$repo/err")"; fi
}

expect_pass() { local r; r="$(check "$@")"; [ "$r" = pass ] || fail "expected a pass for $*: $r"; }
expect_fail() {
  local r; r="$(check "$@")"
  [[ $r == fail* ]] || fail "expected a failure for $*"
  [[ $r == *"${1%%:*} includes ${1#*:}, a layer above its own"* ]] || fail "no file named for $*: $r"
}

# Down and sideways.
expect_pass "logapp/LogInfo.cpp:serializer/TJSerial.h" "logapp/Watch.cpp:logapp/VornThread.h" \
  "server/files/A.cpp:logapp/LogInfo.h" "app/Main.cpp:server/ws/WSS.h" "json/X.cpp:logging/LogTest.h"
# Tests and benchmarks may include anything.
expect_pass "tests/core/T.cpp:app/Startup.h" "bench/json/B.cpp:server/rest/RestJson.h"
# Up: the logging parts above JSON are above the logging link and the JSON layers.
expect_fail "logging/LinkLogger.cpp:logapp/LogInfo.h"
expect_fail "serializer/JsonSerializer.cpp:logapp/LogSettingsFile.h"
expect_fail "json/VornJSONReader.cpp:persistence/VornReader.h"
expect_fail "core/ValueTypes.cpp:rtl/TList.h"
expect_fail "logapp/Watch.cpp:server/rest/RestServer.h"
expect_fail "server/rest/HttpConnection.cpp:server/files/FileService.h"
# One bad include among good ones is enough.
expect_fail "persistence/VornWriter.h:app/Startup.h" "persistence/VornWriter.cpp:json/VornJSONWriter.h"
echo "check-layers: all cases as expected"
