"""qvrunproxy, qvspawn and qvcheckpriv, against real starters."""

import socket

import pytest
from cluster import BIN, HOME, wait_for
from steps import DEBUG, Step, assert_clean, start_daemons, until
from wire import Stream, socket_on


@pytest.fixture(scope="module")
def cluster(make_module_cluster):
    return start_daemons(make_module_cluster(["head", "n1"], config={**DEBUG, "SSHD_PORTS": "22001 22002"}))


def mpich_step(cluster, body, **keywords):
    return Step(cluster, f"PATH=$PATH:{BIN}\n{body}", job_type="mpich", nodes=2, hosts="head n1", **keywords)


def test_qvrunproxy_runs_a_command_in_a_live_step(cluster):
    head = cluster.head
    step = Step(cluster, until("end"), environment="OWN=mine; DISPLAY=old; WAYLAND_DISPLAY=kept")
    step.wait_state("RUNNING")
    command = ["qvrunproxy", "-s", step.id, "echo", "-n", "$(id -un) $OWN $DISPLAY $WAYLAND_DISPLAY $CORVAL_STEP_ID $PWD"]
    for user in ("root", "alice"):
        assert head.run(*command, user=user, env={"DISPLAY": "new"}).stdout == \
            f"alice mine new kept {step.id} {step.directory}"
    assert head.run("qvrunproxy", "-s", step.id, input="exit 3", check=False).returncode == 3

    refused = head.run(*command, user="bob", check=False)
    assert (refused.returncode, refused.stdout) == (255, "") and "Failed to fetch job step" in refused.stderr
    assert head.run("qvrunproxy", "-s", f"/.{step.id}", "true", check=False).returncode == 255

    head.run("qvrunproxy", "-s", step.id, "true", user="alice", env={"QV_COMMAND_DEBUG": ""})
    [log] = head.path("/tmp").glob("qvrunproxy.*")
    assert log.stat().st_mode & 0o777 == 0o600 and "OWN=mine" in log.read_text()
    step.touch("end")
    step.wait_end()


def test_qvrunproxy_does_not_believe_an_impostor(cluster):
    head = cluster.head
    impostor = head.write("/tmp/impostor.py", """
import socket, struct
listener = socket.socket(socket.AF_UNIX)
listener.bind("/tmp/.fake_child_sun")
listener.listen()
print(flush=True)
for _ in range(4):
    connection = listener.accept()[0]
    if connection.recv(100):
        connection.sendall(struct.pack(">II4sI", 0x8000000C, 4, b"root", 0))
""")
    with head.spawn("python3", impostor, user="bob") as listener:
        listener.stdout.readline()
        result = head.run("qvrunproxy", "-s", "fake", "id", check=False)
    assert (result.returncode, result.stdout, listener.returncode) == (255, "", 0)
    head.path("/tmp/.fake_child_sun").unlink()


def test_qvspawn_starts_the_tasks_of_an_mpich_step(cluster):
    head, n1 = cluster
    step = mpich_step(cluster, f"""
        qvspawn.stdio -x n1 -l me 'hostname; id -un; head -c 100000 /dev/zero' >by-socket
        qvspawn n1 'echo by file; {until("go")}'
        qvspawn n1 'echo by file; {until("go")}'
        qvspawn n1 true >refusal
        CORVAL_STEP_ID=other.1.0 qvspawn n1 true >>refusal
        qvspawn head '{until("go")}' &
        qvspawn head '{until("go")}' &
        wait; sleep 1000""", tasks_per_node=2)
    step.wait_state("RUNNING")
    assert step.read("by-socket") == f"{n1.full_name}\nalice\n" + 100000 * "\0"
    assert step.read("refusal") == ("qvspawn: 2512-943 All tasks have already started on n1.\n"
                                    "qvspawn: 2512-944 The step to start was not found on n1.\n")
    assert "2512-942" in head.run("qvspawn", "n1", "true", user="bob", env={"CORVAL_STEP_ID": step.id}).stdout
    step.wait_text("by file\nby file\n")
    step.touch("go")
    assert step.wait_end()[:2] == ("COMPLETED", 15) and step.wait_end(n1)[0] == "COMPLETED"
    assert_clean(head, n1)


def test_a_real_mpi_program_runs_on_two_nodes_through_qvspawn(cluster):
    head, n1 = cluster
    source = head.write("/home/alice/sum.c", r"""
        #include <mpi.h>
        #include <stdio.h>
        int main(int argc, char** argv)
        {
            char host[MPI_MAX_PROCESSOR_NAME];
            int rank, length, sum;
            MPI_Init(&argc, &argv);
            MPI_Comm_rank(MPI_COMM_WORLD, &rank);
            MPI_Get_processor_name(host, &length);
            int share = rank + 20;
            MPI_Allreduce(&share, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
            printf("%d on %s: %d\n", rank, host, sum);
            return MPI_Finalize();
        }""")
    head.run("mpicc.mpich", "-o", "sum", source, user="alice")
    # The MPI library picks its own transports. Held to TCP alone ("UCX_TLS=tcp,self"), it now and then leaves a rank
    # in MPI_Finalize waiting for bytes that the other rank has sent, with this system's launcher or the library's own.
    step = mpich_step(cluster, f"exec mpiexec.hydra -launcher rsh -launcher-exec {BIN}/qvspawn.stdio "
                               "-f $CORVAL_HOSTFILE /home/alice/sum")
    assert step.wait_end()[:2] == ("COMPLETED", 0), step.read("err")
    assert sorted(step.read().splitlines()) == [f"0 on {head.full_name}: 41", f"1 on {n1.full_name}: 41"]
    assert step.wait_end(n1)[0] == "COMPLETED"
    assert_clean(head, n1)


def test_qvspawn_sshd_gives_the_first_free_port_and_the_sshd_ends_with_the_step(cluster):
    head, n1 = cluster
    n1.run("mkdir -p /run/sshd && ssh-keygen -A")
    with socket_on(n1) as taken:
        taken.bind(("0.0.0.0", 22001))
        taken.listen()
        step = mpich_step(cluster, f"qvspawn.sshd n1 ignored >port; echo >>port; qvspawn.sshd n1 >>port; {until('end')}",
                          environment="LD_PRELOAD=/home/alice/x.so", checkpoint="yes", ckpt_dir="/home/alice",
                          ckpt_file="ckpt", tasks_per_node=2)
        step.wait_text("\n-", "port")
    port, second = step.read("port").split()
    # The starter waits one second for sshd, which a loaded machine can miss.
    assert port in ("22002", "-8") and second == "-8"
    wait_for(lambda: n1.read(f"/run/sshd.Corval.{step.short_id}.pid"))
    with Stream(socket_on(n1)) as client:
        client.socket.connect(("127.0.0.1", 22002))
        assert client.socket.recv(4, socket.MSG_WAITALL) == b"SSH-"
    assert not any("x.so" in n1.read(f"/proc/{pid}/environ") for pid in n1.pids("sshd"))
    step.touch("end")
    assert step.wait_end(n1)[0] == "COMPLETED"
    assert_clean(head, n1)


@pytest.mark.parametrize("command, status, said", [
    ("qvrunproxy -v", 0, "  238\n"),
    ("qvrunproxy -s", 1, "qvrunproxy: Not enough arguments specified.  Cannot continue!\n"),
    ("qvrunproxy -q -s a.1.0", 255, "qvrunproxy: Error processing arguments.  Cannot continue!\n"),
    ("qvspawn -v", 0, "  238\n"),
    ("qvspawn n1 pkill x", 0, ""),
    ("qvspawn -l me", 1, "qvspawn: Not enough arguments specified.  Cannot continue!\n"),
    ("qvspawn n1 true", 255, "qvspawn: CORVAL_STEP_ID is not set! Cannot continue!\n"),
    ("CORVAL_STEP_ID=a qvspawn n1 -z true", 255, "qvspawn: Error processing arguments.  Cannot continue!\n"),
    ("CORVAL_STEP_ID=a qvspawn.sshd", 0, "-3"),
    ("CORVAL_STEP_ID=a qvspawn.sshd nowhere", 0, "-2"),
    ("bash -c 'exec -a qvspawn.x qvspawn'", 255, "It must be qvspawn or qvspawn.stdio.  Cannot continue!\n"),
    ("qvcheckpriv -v", 0, "  238\n"),
    ("qvcheckpriv / in", 2, "\n"),
    ("qvcheckpriv /tmp -vin out err", 255, "/tmp/-vin: No such file or directory (2)\n"),
    ("echo kept >old; qvcheckpriv $PWD old old new && cat old new", 0, "kept\n"),
])
def test_command_lines(cluster, command, status, said):
    result = cluster.head.run(command, user="alice", check=False)
    output = result.stdout + result.stderr
    assert result.returncode == status and output.endswith(said) and bool(output) == bool(said)


def test_a_steps_many_calls_at_once_to_its_own_starter_all_succeed(make_cluster):
    """With the starter at the usual 1,024 descriptors, a user's share of them is smaller than the calls."""
    cluster = make_cluster(["head"])
    head = cluster.head
    head.launch("schedd")
    head.run(f"ulimit -n 1024 && setsid -f sh -c 'Corval_startd -f; :' >>{HOME}/log/startd.out 2>&1")
    wait_for(lambda: head.listens("startd"), "the startd")
    step = Step(cluster, until("end"))
    step.wait_state("RUNNING")
    # Each calls as qvrunproxy does, and all are under way before the first reply is read; each ends with its reply.
    calls = head.write("/tmp/calls.py", f"""
import socket, struct
calls = []
for _ in range(300):
    calls.append(call := socket.socket(socket.AF_UNIX))
    call.settimeout(60)
    call.connect("/tmp/.{step.id}_child_sun")
    call.send(struct.pack(">III", 0x80000008, 242, (1 << 28) | (5 << 24) | 242))
def answered(call):
    with call:
        try:
            return b"alice" in call.recv(4096)
        except OSError:
            return False
print(sum(map(answered, calls)))
""")
    assert head.run("python3", calls, user="alice", timeout=120).stdout == "300\n"
    step.touch("end")
    step.wait_end()
