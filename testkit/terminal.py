"""An interactive shell on a pseudo-terminal, as a user at a terminal has it: the one pane of a
private tmux server, for tests of job control and of what the screen shows.

Each server has a socket of its own (NAME-PID-N), so that nothing of another tmux user's, nor of
another test's, is touched; it ends with the test that made it, and its socket goes with it."""
import contextlib
import itertools
import os
import subprocess

_servers = itertools.count()
SESSION = "test"


class Terminal:
    def __init__(self, test, name, command, width=200, height=50):
        """`command`, a shell command line, in the pane; `name` begins the socket's name."""
        self.socket = f"{name}-{os.getpid()}-{next(_servers)}"
        self.socket_path = ""
        self.tmux("new-session", "-d", "-s", SESSION, "-x", str(width), "-y", str(height),
                  command)
        test.addCleanup(self.end)
        self.socket_path = self.tmux("display-message", "-p", "-t", SESSION,
                                     "#{socket_path}").strip()
        self.shell = int(self.tmux("display-message", "-p", "-t", SESSION,
                                   "#{pane_pid}").strip())

    def end(self):
        self.tmux("kill-server", check=False)
        if self.socket_path:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self.socket_path)

    def tmux(self, *arguments, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *arguments], capture_output=True,
                              text=True, check=check).stdout

    def type(self, *keys):
        """Keys as tmux names them: text, "Enter", "C-c", "C-z"."""
        self.tmux("send-keys", "-t", SESSION, *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", SESSION)

    def jobs(self):
        """The pids of the shell's children."""
        with open(f"/proc/{self.shell}/task/{self.shell}/children") as children:
            return [int(pid) for pid in children.read().split()]

    def foreground_group(self):
        """The terminal's foreground process group (field 8 of the shell's /proc/PID/stat)."""
        with open(f"/proc/{self.shell}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[5])
