"""bench/run-archive-bench as a module, for the other bench scripts: they
share its data sets and their cache folder, its measuring and its build
conventions."""

import importlib.machinery
import importlib.util
from pathlib import Path


def load_archive_bench():
    path = Path(__file__).resolve().parent / "run-archive-bench"
    loader = importlib.machinery.SourceFileLoader("archive_bench", str(path))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module
