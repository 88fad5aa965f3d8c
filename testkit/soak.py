"""The round engine of the randomised soaks (Pacelock's and SoundPlayer's, short in CTest and
long in bench/): rounds drawn from consecutive seeds, run by a few lanes at a time within a time
budget, and one report of the rounds that failed, each with the seed that runs it again alone.

A soak gives `draw(seed)`, which makes a round's plan from its seed alone, and `play(plan,
lane)`, which runs it and returns the problems it found (empty when none) and the facts its
summary wants. Each lane is a process of its own that plays rounds one after another; `lane` is
what `open_lane()` made for it (such as a sound server it keeps from round to round), closed
when the lane ends. No round starts after `within` seconds; those running then finish.

The budget comes from the environment, the same for every soak: SOAK_ROUNDS, SOAK_WITHIN
(seconds), SOAK_MIN_ROUNDS (rounds that must finish within the time; by default all),
SOAK_JOBS and SOAK_SEED (by default a random one, printed).
"""

import dataclasses
import multiprocessing
import os
import queue
import random
import statistics
import time
import traceback

from testkit import settings


@dataclasses.dataclass
class Budget:
    rounds: int
    within: float
    min_rounds: int
    jobs: int
    seed: int


@dataclasses.dataclass
class Finding:
    """A round's seed, the problems it found and the facts it measured."""
    seed: int
    problems: list
    facts: dict


def number(name, default, kind):
    text = settings.optional(name)
    if not text:
        return default
    try:
        return kind(text)
    except ValueError:
        raise settings.MissingSetting(f"{name}={text!r} is not a number") from None


def random_seed():
    return random.SystemRandom().randrange(1 << 30)


def budget(rounds, within, jobs=2, min_rounds=None):
    """The budget of the environment's SOAK_* settings, the soak's defaults for those unset."""
    rounds = number("SOAK_ROUNDS", rounds, int)
    seed = number("SOAK_SEED", None, int)
    return Budget(rounds=rounds, within=number("SOAK_WITHIN", within, float),
                  min_rounds=number("SOAK_MIN_ROUNDS", rounds if min_rounds is None
                                    else min_rounds, int),
                  jobs=number("SOAK_JOBS", jobs, int),
                  seed=random_seed() if seed is None else seed)


def played(play, plan, lane):
    """`play(plan, lane)`; a round that raises is a finding, not the end of the soak."""
    try:
        return play(plan, lane)
    except Exception as error:
        return [f"round failed: {error!r}\n{traceback.format_exc()}"], {}


def run_lane(plans, play, open_lane, next_round, deadline, results):
    lane = open_lane() if open_lane else None
    try:
        while time.monotonic() <= deadline:
            with next_round.get_lock():
                index = next_round.value
                next_round.value += 1
            if index >= len(plans):
                break
            seed, plan = plans[index]
            problems, facts = played(play, plan, lane)
            results.put(Finding(seed, problems, facts))
    finally:
        if lane is not None:
            lane.close()
        results.put(None)


def run(name, budget, draw, play, open_lane=None, on_result=None):
    """Runs the budget's rounds; prints the seed first. Returns the findings in the order the
    rounds finished and the seconds the soak took. `on_result(finding)` sees each as it
    comes."""
    print(f"{name}: {budget.rounds} rounds from seed {budget.seed}, {budget.jobs} at a time, "
          f"load average {os.getloadavg()[0]:.2f}", flush=True)
    plans = [(budget.seed + n, draw(budget.seed + n)) for n in range(budget.rounds)]
    started = time.monotonic()
    context = multiprocessing.get_context("fork")
    next_round, results = context.Value("i", 0), context.Queue()
    lanes = [context.Process(target=run_lane, args=(plans, play, open_lane, next_round,
                                                    started + budget.within, results))
             for _ in range(budget.jobs)]
    for lane in lanes:
        lane.start()
    findings, running = [], len(lanes)
    while running:
        try:
            finding = results.get(timeout=1.0)
        except queue.Empty:
            if any(lane.is_alive() for lane in lanes):
                continue
            finding = Finding(None, [f"{running} of the lanes ended without finishing: exit "
                                     f"statuses {[lane.exitcode for lane in lanes]}"], {})
            running = 0
        if finding is None:
            running -= 1
            continue
        findings.append(finding)
        if on_result:
            on_result(finding)
    for lane in lanes:
        lane.join()
    return findings, time.monotonic() - started


def failures(budget, findings):
    """The report of the soak's failures: each failed round with its problems, and too few
    rounds within the time. Empty when the soak passed."""
    report = [f"round seed {f.seed}: FAILED\n  " + "\n  ".join(f.problems)
              for f in findings if f.problems and f.seed is not None]
    if report:
        report.append("run a failed round again alone with SOAK_ROUNDS=1 SOAK_SEED=<its seed>")
    report += [problem for f in findings if f.seed is None for problem in f.problems]
    rounds = sum(1 for f in findings if f.seed is not None)
    if rounds < budget.min_rounds:
        report.append(f"only {rounds} rounds within {budget.within:g} s")
    return report


def ended(findings, seconds):
    """The line that ends a soak's output: how many rounds, how long, how many failed."""
    rounds = [f for f in findings if f.seed is not None]
    failed = sum(1 for f in rounds if f.problems)
    return (f"{len(rounds)} rounds in {seconds:.1f} s, {failed} failed; "
            f"load average {os.getloadavg()[0]:.2f}")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def summary(values):
    """Median, 99th percentile and maximum of `values`, for a soak's timings."""
    if not values:
        return "none"
    return (f"median {statistics.median(values):.2f}, p99 {percentile(values, 0.99):.2f}, "
            f"max {max(values):.2f} (n={len(values)})")

