# The two commands a newcomer needs (see README.md):
#   make run    installs what is missing, builds, starts Trovela
#   make test   installs what is missing, builds, runs the whole test suite headless
PRESET ?= default

.PHONY: run test deps build bench test-asan test-tsan test-debian13 fuzz package clean format format-check

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

run: build
	./build/$(PRESET)/src/app/trovela

test: build
	ctest --preset $(PRESET)

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

# The test command on Debian 13 in a debootstrapped root (kept in build/chroots),
# then the Debian 13 and Debian 12 packages installed into bare roots of their
# own (scripts/test-debian13.sh).
test-debian13:
	bash scripts/test-debian13.sh

# libFuzzer harnesses (tests/fuzz/), each run FUZZ_SECONDS seconds (60 by default).
fuzz: deps
	bash tests/fuzz/run.sh

# The Debian package (CPack), written to build/$(PRESET)/package/.
package: build
	cmake --build --preset $(PRESET) --target package

bench: build
	bash bench/run.sh build/$(PRESET)

# The C++ layout of .clang-format: checked (CI runs it) or applied.
format-check: deps
	bash scripts/check-format.sh

format: deps
	bash scripts/check-format.sh --fix

clean:
	rm -rf build
