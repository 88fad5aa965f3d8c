"""How a test suite learns what to test: environment variables, read in setUpModule.

A setting that a suite needs and nobody gave fails the suite with a line naming it; a test
never skips for want of its data or tool."""

import os
import shlex


class MissingSetting(RuntimeError):
    pass


def required(name: str) -> str:
    """The value of environment variable `name`; fails when it is unset or empty."""
    value = os.environ.get(name, "")
    if not value:
        raise MissingSetting(f"set {name} in the environment (CTest sets it; see the README)")
    return value


def optional(name: str, default: str = "") -> str:
    return os.environ.get(name, default)


def command(name: str) -> list[str]:
    """A command prefix held in `name` as shell words, such as the emulator that runs a cross
    build ("qemu-aarch64 -L /"); empty when unset."""
    return shlex.split(os.environ.get(name, ""))
