# The README's entry points. `make test` and `make run` work on a fresh Debian machine.
JOBS ?= $(shell nproc)
# Many suites spend their time waiting on servers, timers and windows: twice
# as many test processes as cores keeps the cores busy.
TEST_JOBS ?= $(shell echo $$(( 2 * $$(nproc) )))
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
TEST_DIR := build/test
RUN_DIR := build/release
ARGS ?=
PHASE := bash scripts/phase.sh

.PHONY: deps deps-run test run run-dev build bench clean

# Everything the tests, benchmarks and sanitizer job need.
deps:
	@$(PHASE) install bash scripts/install-deps.sh

# Only what building and running the program needs.
deps-run:
	bash scripts/install-deps.sh --for run

# Tests build with the developer hooks compiled in; the program never does.
# Benchmarks are compiled here too (so they keep building) but not run.
# Libraries are optimised at -O1 there: a fifth less compile time than -O2, and
# the tests measure no speed.
test: deps
	@$(PHASE) configure cmake -S . -B $(TEST_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
	  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_BENCH=ON -DORVANTA_BENCH_BUILD_ONLY=ON -DORVANTA_DEVELOPER_HOOKS=ON -DORVANTA_WARNINGS_AS_ERRORS=ON
	@$(PHASE) build cmake --build $(TEST_DIR) -j $(JOBS)
	@$(PHASE) tests ctest --test-dir $(TEST_DIR) -j $(TEST_JOBS) --output-on-failure --timeout 300

# The program alone: no tests or benchmarks, and none of the text
# normaliser's grammars (only speech synthesis uses them, which it does not link).
# Larger unity batches: an eighth less compile time from a cold cache, where
# this folder is built whole once.
build: deps-run
	cmake -S . -B $(RUN_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF -DORVANTA_DEVELOPER_HOOKS=OFF -DTEXTNORM_GRAMMARS=OFF \
	  -DORVANTA_UNITY_BATCH=16
	cmake --build $(RUN_DIR) -j $(JOBS) --target orvanta

run: build
	./$(RUN_DIR)/app/orvanta $(ARGS)

# The program with the developer hooks, for its test modes
# (make run-dev ARGS="--selftest"); shares the test build's folder.
run-dev: deps
	cmake -S . -B $(TEST_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
	  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_BENCH=ON -DORVANTA_BENCH_BUILD_ONLY=ON -DORVANTA_DEVELOPER_HOOKS=ON -DORVANTA_WARNINGS_AS_ERRORS=ON
	cmake --build $(TEST_DIR) -j $(JOBS) --target orvanta
	./$(TEST_DIR)/app/orvanta $(ARGS)

# Each bench runs its short default, within 90 s on one loaded core; the long
# runs bench/README.md reports take `--full`, by hand.
bench: deps
	cmake -S . -B build/bench -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  -DORVANTA_BUILD_TESTS=ON -DORVANTA_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target benchmarks
	@for b in build/bench/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
