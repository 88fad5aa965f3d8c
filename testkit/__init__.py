"""What the black-box tests and the benchmarks share: sound servers and their comparisons, the
ways of holding a process, the soak's rounds, and how a suite is told what to test.

Each suite is a plain unittest module configured through the environment (see `settings`), so
that CTest and `python3 -m unittest` run it alike from the repository's root."""
