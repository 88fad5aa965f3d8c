"""What the black-box tests and the benchmarks share: sound servers and the checks of
a capture, the runs of the player's programs, the ways of holding a process, a terminal for job
control, waiting for a condition, the soak's round engine and rounds, and how a suite is told
what to test.

Each suite is a plain unittest module configured through the environment (see `settings`), so
that CTest and `python3 -m unittest` run it alike from the repository's root."""
