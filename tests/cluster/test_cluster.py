"""The test cluster itself, and who a caller is across its machines."""

import os
import subprocess
import sys

from cluster import wait_for


def send(machine, *words, **options):
    return machine.run("standin", "send", "negotiator", "head", *words, check=False, **options)


def test_only_daemons_of_other_machines_are_believed(make_cluster):
    cluster = make_cluster(["head", "n1"])
    cluster.head.launch("negotiator")
    for user, allowed in (("root", True), ("corval", True), ("alice", False)):
        assert (send(cluster["n1"], 111, "e:1", "reply", "i", user=user).returncode == 0) == allowed
    cluster.head.wait_log("negotiator", "Refused ControlLogCmd from user 2001 on n1.corval.test")


def test_a_cut_link_carries_nothing_until_it_is_restored(make_cluster):
    cluster = make_cluster(["head", "n1"])
    cluster.head.launch("negotiator")
    reaches = lambda: cluster["n1"].run("timeout 1 bash -c '</dev/tcp/head/9620'", check=False).returncode == 0
    cluster["n1"].cut()
    assert not reaches()
    cluster["n1"].restore()
    wait_for(reaches)


def test_the_remote_shell_and_the_mail_command(make_cluster):
    cluster = make_cluster(["head", "n1"], shared=["/home/corval/spool"])
    cluster.head.write("/home/corval/spool/note", "shared")
    shell = cluster.head.run("cluster-shell", "n1", "-n", "hostname; id -un; cat ~/spool/note", user="corval")
    assert shell.stdout.split() == ["n1.corval.test", "corval", "shared"]
    assert cluster.head.run("cluster-shell", "nowhere", "true", check=False).returncode == 255
    cluster["n1"].run("mail", "-s", "Hello", "bob", input="Text\n", user="alice")
    assert cluster.mail() == ["From: alice@n1.corval.test\nTo: bob\nSubject: Hello\n\nText\n"]


def test_nothing_outlives_a_killed_owner():
    script = "from cluster import *\nwith Cluster() as c:\n c.head.launch('negotiator'); print(c._pid, flush=True); input()"
    with subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          cwd=os.path.dirname(__file__)) as owner:
        keeper = int(owner.stdout.readline())
        owner.kill()
    wait_for(lambda: not os.path.exists(f"/proc/{keeper}/ns/pid"), "the end of the cluster's first process")
