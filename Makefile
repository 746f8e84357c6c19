# Thin wrapper over CMake. `make run` starts the program, `make test` builds and runs every test.
# The benchmarks configure the tests too: the emission benchmark runs against the loopback peer.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
# Lets ccache reuse objects across checkouts of the tree.
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: deps run build test bench national-env clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTALVANE_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	build/release/ui/talvane

test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTALVANE_SANITIZE=ON -DTALVANE_TESTS=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTALVANE_TESTS=ON -DTALVANE_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target talvane_bench talvane_inicio_bench
	build/bench/bench/talvane_bench --benchmark_min_time=0.1
	build/bench/bench/talvane_inicio_bench

# The loopback national environment, to issue notes with the program by hand (README).
national-env: deps
	cmake -S . -B build/peer $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTALVANE_TESTS=ON
	cmake --build build/peer -j $(JOBS) --target talvane_national_env_runner
	build/peer/tests/talvane_national_env_runner --porta 8443 --pasta build/peer/ambiente-nacional --segundos 86400

clean:
	rm -rf build
