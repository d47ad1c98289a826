"""scripts/try, on the programs that are built."""

import os
import pty
import subprocess

from cluster import BUILD, PATIENCE, TOP

TRY = TOP / "scripts/try"
OPTIONS = {"env": {**os.environ, "CORVAL_BUILD": str(BUILD)}, "text": True, "timeout": 4 * PATIENCE}


def test_a_command_runs_once_all_machines_have_reported():
    result = subprocess.run([TRY, "--", "sh", "-c", "id -un; qvrstatus | grep -E '^(Active|Startd) '; exit 7"],
                            capture_output=True, **OPTIONS)
    words = result.stdout.split()[:5]
    assert (result.returncode, words, result.stderr) == (7, ["root", "Active", "3/3", "Startd", "3/3"], "")


def test_on_a_terminal_the_job_is_followed_by_a_shell():
    keyboard, terminal = pty.openpty()
    with subprocess.Popen(["setsid", "--ctty", TRY], stdin=terminal, stdout=terminal, stderr=terminal,
                          env=OPTIONS["env"]) as process, open(keyboard, "r+b", buffering=0) as screen:
        os.close(terminal)
        shown = b""
        while b":/# " not in shown:
            shown += screen.read(4096)
        screen.write(b"echo on $(hostname); exit\n")
        while b"on head.corval.test\r" not in shown.partition(b":/# ")[2]:
            shown += screen.read(4096)
        assert process.wait(PATIENCE) == 0
    assert b"1 running" in shown and b"run by alice on" in shown and b"job control" not in shown


def test_without_root_it_says_so():
    result = subprocess.run(["unshare", "--user", "--map-user=2001", TRY], capture_output=True, **OPTIONS)
    assert (result.returncode, result.stderr) == (1, "try: the cluster needs root; run it as root or with sudo.\n")
