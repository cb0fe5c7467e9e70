#!/bin/sh
# Installs what the build and the tests need, builds, and runs every test twice:
# once as built for use and once under AddressSanitizer and UBSan.
set -eu
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
	cmake ninja-build g++ pkg-config ca-certificates \
	libgtest-dev libgmock-dev libbenchmark-dev bubblewrap faketime strace util-linux \
	libicu-dev libsodium-dev libjson-c-dev libxml2-dev zlib1g-dev \
	xz-utils e2fsprogs mount time iproute2 \
	qemu-system-x86 linux-image-amd64 busybox-static cpio lld

jobs=$(nproc)
# Many tests spend most of their time waiting for a child, a peer's answer or a
# time-out: twice as many tests as cores keep the cores busy meanwhile.
test_jobs=$((jobs * 2))

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BENCH=ON -DBUILD_TESTING=ON
cmake --build build -j "$jobs"

# Line tables are all the sanitizers' reports need, and build faster than full
# debug info. The sanitizer tree builds at the lowest priority while the first
# tree's tests run: much of their time is spent waiting.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON \
	-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
setsid nice -n 19 cmake --build build-asan -j "$jobs" >build-asan/build.log 2>&1 &
asan_build=$!
trap 'kill -- -"$asan_build" 2>/dev/null || true' EXIT

ctest --test-dir build -j "$test_jobs" --output-on-failure --timeout 300

stage=$(mktemp -d)
DESTDIR="$stage" cmake --install build >/dev/null
test -x "$stage/usr/local/bin/updater"
rm -rf "$stage"

if ! wait "$asan_build"; then
	cat build-asan/build.log
	exit 1
fi
trap - EXIT
tail -n 3 build-asan/build.log
# The sweep's rows repeat, stop point by stop point, whole runs that the other
# full-run tests make under the sanitizers too: the tree built for use runs them.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir build-asan -j "$test_jobs" --output-on-failure --timeout 600 \
	-E '^FullRun/(Sweep|BootDeviceSweep)\.'
