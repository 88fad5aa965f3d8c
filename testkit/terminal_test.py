"""The terminal of the job-control tests: what is typed reaches the shell, the screen shows its
answer, a foreground job is the shell's child and holds the terminal, Ctrl+C ends it, and the
server ends with the test."""

import os
import unittest

from testkit import terminal
from testkit.waiting import wait_until


class Terminal(unittest.TestCase):
    def test_a_foreground_job_typed_holds_the_terminal_until_ctrl_c(self):
        shell = terminal.Terminal(self, "testkit-terminal", "env PS1='$ ' bash --norc -i")
        shell.type("echo answer-$((6 * 7))", "Enter")
        wait_until(lambda: "answer-42" in shell.screen(), 10, "the shell's answer on the screen")
        self.assertEqual(shell.jobs(), [])
        shell.type("sleep 600", "Enter")
        wait_until(shell.jobs, 10, "the job")
        job = shell.jobs()[0]
        wait_until(lambda: shell.foreground_group() == os.getpgid(job), 10, "the job's terminal")
        shell.type("C-c")
        wait_until(lambda: not shell.jobs(), 10, "the job's end by Ctrl+C")
        wait_until(lambda: shell.foreground_group() == os.getpgid(shell.shell), 10,
                   "the terminal back with the shell")

    def test_the_server_its_shell_and_its_socket_end_with_the_test(self):
        shell = terminal.Terminal(self, "testkit-terminal", "sleep 600")
        self.assertTrue(shell.socket.startswith(f"testkit-terminal-{os.getpid()}-"))
        self.assertTrue(shell.socket_path.endswith("/" + shell.socket), shell.socket_path)
        self.assertTrue(os.path.exists(shell.socket_path))
        self.doCleanups()
        wait_until(lambda: not os.path.exists(f"/proc/{shell.shell}"), 10, "the pane's end")
        self.assertFalse(os.path.exists(shell.socket_path), "the socket was left")


if __name__ == "__main__":
    unittest.main()
