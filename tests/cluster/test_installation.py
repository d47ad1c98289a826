"""The installation, and the first chapters of docs/administration.md, run from the document's own text."""

import os
import re
import subprocess
import textwrap

from cluster import BIN, BUILD, HOME, TOP, wait_for

PROGRAMS = """Corval_master Corval_resource_mgr Corval_region_mgr Corval_starter qvrq qvrstatus qvrconfig qvrctl
              qvrclusterauth qvracctmrg qvuserproxy qvrunproxy qvspawn qvcheckpriv""".split()


def examples(heading):
    """The indented blocks of a chapter."""
    chapter = (TOP / "docs/administration.md").read_text().split(f"\n## {heading}\n")[1].split("\n## ")[0]
    return [textwrap.dedent(block).strip() + "\n" for block in re.findall(r"(?<=\n\n)(?: {4}.*\n+)+", chapter)]


def as_corval(machine, script):
    return machine.run("runuser", "-u", "corval", "--", "bash", "-ec", script, cwd=HOME).stdout


def wait_active(machine, count):
    active = lambda: re.search(rf"Active +{count}/{count}\n", machine.run("qvrstatus", user="alice", check=False).stdout)
    wait_for(active, f"{count} active machines")


def allow_login(client, server):
    as_corval(client, "ssh-keygen -q -N '' -t ed25519 -f ~/.ssh/id_ed25519; echo StrictHostKeyChecking no >~/.ssh/config")
    as_corval(server, f"mkdir ~/.ssh; echo {client.read(f'{HOME}/.ssh/id_ed25519.pub').strip()} >~/.ssh/authorized_keys")
    server.run("mkdir /run/sshd && ssh-keygen -A && /usr/sbin/sshd")


def test_what_is_installed(tmp_path):
    subprocess.run(["cmake", "--install", BUILD], env={**os.environ, "DESTDIR": str(tmp_path)}, umask=0o077, check=True,
                   stdout=subprocess.DEVNULL)
    tree = tmp_path / os.path.dirname(BIN)[1:]
    found = {os.path.relpath(path, tree): os.readlink(path) if path.is_symlink() else path.stat().st_mode & 0o7777
             for path in tmp_path.rglob("*") if not path.is_dir()}
    assert found == {
        **{f"bin/{program}": 0o755 for program in PROGRAMS},
        "bin/Corval_master": 0o4755, "bin/qvspawn.stdio": "qvspawn", "bin/qvspawn.sshd": "qvspawn",
        "lib/qv_crypt.o": 0o644, "lib/afsgate.o": 0o644,
        "samples/Corval_config.l": 0o644, "samples/Corval_admin.l": 0o644,
    }
    assert {path.lstat().st_uid for path in tmp_path.rglob("*")} == {0}
    assert {path.stat().st_mode & 0o7777 for path in (tmp_path / "opt/velmontqv").rglob("*") if path.is_dir()} == {0o755}


def test_from_fresh_machines_to_a_cluster_of_one_and_then_of_two(make_cluster):
    head, node = cluster = make_cluster(["head", "node01"])
    _, account, one_machine = examples("Installation")
    for machine in cluster:
        machine.run(f"rm -r /etc/Corval.cfg {HOME}/*; chown 900:900 {HOME}; sed -i /^corval:/d /etc/passwd /etc/group")
        machine.run("mount -t tmpfs log /var/log")
        machine.run("bash", "-ec", account)

    head.run("bash", "-ec", one_machine)
    wait_active(head, 1)
    head.run("qvrctl", "stop")
    wait_for(lambda: not head.pids("master"), "the end of the master")

    configuration, administration, start = examples("A cluster of two machines")
    allow_login(head, node)
    for machine in cluster:
        machine.write(f"{HOME}/Corval_config", configuration)
        machine.write(f"{HOME}/Corval_admin", administration)
    as_corval(head, start)
    wait_active(node, 2)
    as_corval(head, "qvrctl -g reconfig; qvrctl -g stop")
    wait_for(lambda: not head.pids("master") and not node.pids("master"), "the end of the masters")
