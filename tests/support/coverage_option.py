"""--coverage for a run of the image under test while scripts/test-all measures the image's
coverage (SEVRIN_COVERAGE_DIR): a fresh file there for each run, named by tier, process and
count. Nothing without it."""
import itertools
import os

_runs = itertools.count()


def coverage_options(tier):
    folder = os.environ.get("SEVRIN_COVERAGE_DIR")
    if not folder:
        return []
    return ["--coverage", os.path.join(folder, f"{tier}-{os.getpid()}-{next(_runs)}.info")]
