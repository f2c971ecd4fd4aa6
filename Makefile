# velkora: build, test, benchmark and demo from nothing.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
JOBS   ?= 2

.PHONY: all setup system-deps venv module cpp-test sanitize-test py-test sanitize-py-test test bench demo clean

all: module

system-deps:
	bash scripts/install_system_deps.sh

$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q "scikit-build-core>=0.10" "numpy>=2" "pytest>=8" "hypothesis>=6" "statsmodels>=0.14" "pandas>=2" "dask[distributed]>=2024.1" "mypy>=1.10"
	touch $@

venv: $(VENV)/.ready

setup: system-deps venv

# The extension module, installed into the project environment.
module: setup
	$(PY) -m pip install -q --no-build-isolation .

build/cpp/Makefile: setup
	cmake -S . -B build/cpp -DVELKORA_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Release

cpp-test: build/cpp/Makefile
	cmake --build build/cpp -j $(JOBS)
	cd build/cpp && ctest --output-on-failure -j $(JOBS)

# The C++ suite and the extension module, built with AddressSanitizer and
# UndefinedBehaviorSanitizer from the same core library.
sanitize-test: setup
	cmake -S . -B build/sanitize -DVELKORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPython_EXECUTABLE=$(abspath $(PY))
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)

py-test: module
	$(PY) -m pytest -q tests/python

# The Python suite against the sanitized module of build/sanitize, with the sanitizer
# runtimes preloaded into the interpreter. A failed allocation returns null (as it throws
# bad_alloc in a normal build) instead of ending the process.
SANITIZER_RUNTIMES = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)

sanitize-py-test: sanitize-test
	LD_PRELOAD="$(SANITIZER_RUNTIMES)" \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	PYTHONPATH=build/sanitize $(PY) -m pytest -q tests/python

test: cpp-test sanitize-test py-test sanitize-py-test

# R's arima is the second peer of the fit benchmark, statsforecast a peer of the batch one.
bench: module
	bash scripts/install_system_deps.sh r-base-core
	$(PY) -m pip install -q "statsforecast>=1.7"
	$(PY) bench/run.py $(BENCH_ARGS)

demo: module
	$(PY) -m pip install -q "matplotlib>=3.8" || echo "matplotlib could not be installed: the demo prints without the plot"
	$(PY) examples/demo.py

clean:
	rm -rf build
