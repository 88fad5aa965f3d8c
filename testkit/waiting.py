"""Waiting for what another process brings about: a condition polled until it holds or the
time is up, when the test fails naming what never came."""
import time


def wait_until(condition, timeout, what, step=0.005):
    """Returns once `condition()` is true; fails after `timeout` seconds naming `what`."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not come within {timeout:g} s")
        time.sleep(step)
