"""A private cluster on this machine, for the tests, scripts/try and scripts/bench.

Every machine has its own network, host-name and mount namespace. All live in one process namespace, whose first
process ends when its pipe to us closes, so nothing outlasts the caller however that ends.

    with Cluster(["head", "n1"], config={"POLLING_FREQUENCY": 1}, stanzas={"n1": {"max_starters": 2}}) as cluster:
        cluster.start()
        print(cluster.head.run("qvrstatus", user="alice").stdout)

The first machine holds the managers and the scheduler daemon. /home is shared, except for /home/corval, which holds
each machine's configuration, logs and spool.
"""

import fcntl
import functools
import os
import re
import shlex
import signal
import subprocess
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CORVAL_BUILD", TOP / "build"))
# The sanitizers that the programs were built with, as "address,undefined"; empty for none.
SANITIZERS = next((line.split("=", 1)[1] for line in (BUILD / "CMakeCache.txt").read_text().splitlines()
                   if line.startswith("CORVAL_SANITIZE:")), "") if (BUILD / "CMakeCache.txt").exists() else ""

DOMAIN = "corval.test"
BIN = "/opt/velmontqv/Corval/resmgr/full/bin"
HOME = "/home/corval"
CONFIG_FILE = f"{HOME}/Corval_config"
ADMIN_FILE = f"{HOME}/Corval_admin"
STATE = "/run/cluster"  # the same directory on every machine
USERS = {"root": 0, "corval": 2000, "alice": 2001, "bob": 2002, **{f"user{n}": 2010 + n for n in range(8)}}
PATIENCE = 30  # seconds

LOGS = {
    "master": "MasterLog",
    "resource_mgr": "ResourceMgrLog",
    "region_mgr": "RegionMgrLog",
    "negotiator": "NegotiatorLog",
    "schedd": "SchedLog",
    "startd": "StartLog",
    "starter": "StarterLog",
    "kbdd": "KbdLog",
}

ENVIRONMENT = {
    "PATH": f"{BIN}:/usr/sbin:/usr/bin:/sbin:/bin",
    "LANG": "C",
    "TZ": "UTC",
    "ASAN_OPTIONS": f"log_path={STATE}/reports/asan:detect_leaks=0",
    "UBSAN_OPTIONS": f"log_path={STATE}/reports/ubsan:print_stacktrace=1",
    "TSAN_OPTIONS": f"log_path={STATE}/reports/tsan:die_after_fork=0",
}

# Both scripts print their process id as the host knows it, and then hold their namespaces.
KEEPER = f"""
read -r pid _ </proc/self/stat
mount -t tmpfs -o mode=755 cluster /run
mkdir -p {STATE}/{{host,etc,home/corval,munge,machines,shared}}
mount -t tmpfs -o mode=755 shared {STATE}/shared
mkdir -m 1777 {STATE}/reports {STATE}/mail {STATE}/power
mount --bind /proc {STATE}/host
mount -t proc proc /proc
ip link set lo up
cd {STATE}/munge
(umask 077 && head -c 128 /dev/urandom >key)
munged --foreground --force --key-file key --socket $PWD/munge.socket.2 --pid-file pid --seed-file seed 2>log &
until [[ -S munge.socket.2 ]]; do kill -0 $!; sleep 0.005; done
echo $pid
cat >/dev/null
"""

MACHINE = f"""
read -r pid _ <{STATE}/host/self/stat
cd {STATE}/machines/$name
echo $$ >pid
echo $name.{DOMAIN} >/proc/sys/kernel/hostname
mkdir -p {{upper,work}}/{{etc,opt,usr/bin}} run/{{cluster,munge}}
overlay() {{ mount -t overlay -o "lowerdir=$2:/$1,upperdir=upper/$1,workdir=work/$1" overlay /$1; }}
overlay etc {STATE}/etc
overlay opt "$stage/opt"
overlay usr/bin "$stage/usr/bin"
mount --bind {STATE}/home /home
mount --bind home {HOME}
mount -t tmpfs tmp /tmp
mount -t tmpfs tmp /var/tmp
mount --bind {STATE} run/cluster
mount --bind {STATE}/shared run/cluster/shared
mount --bind {STATE}/munge run/munge
ip -batch interfaces
nsenter --target 1 --net ip -batch ports
mount --rbind run /run
cd /
echo $pid
exec sleep infinity
"""


def wait_for(condition, what="a condition", timeout=PATIENCE):
    """Polls until the condition gives something true, and returns that."""
    deadline = time.monotonic() + timeout
    pause = 0.01
    while not (result := condition()):
        assert time.monotonic() < deadline, f"waited {timeout} s in vain for {what}"
        time.sleep(pause)
        pause = min(pause * 1.5, 0.2)
    return result


@functools.cache
def installation():
    """Installs what is built below a folder that only root can enter: the master is set-user-id."""
    stage = BUILD / "stage"
    stage.mkdir(mode=0o700, exist_ok=True)
    with open(stage / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for component in ("Unspecified", "standins"):
            subprocess.run(["cmake", "--install", BUILD, "--component", component], check=True, umask=0o022,
                           env={**os.environ, "DESTDIR": str(stage)}, stdout=subprocess.DEVNULL)
    return stage


def _hold(command, script, **variables):
    process = subprocess.Popen([*command, "bash", "-ec", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env={"PATH": ENVIRONMENT["PATH"], **variables}, umask=0o022, start_new_session=True)
    return process


def _pid_of(holder):
    line = holder.stdout.readline()
    assert line, "the namespaces could not be set up"
    return int(line)


def _entries(values, indent=""):
    words = lambda value: " ".join(map(str, value)) if isinstance(value, (list, tuple)) else value
    return "".join(f"{indent}{key} = {words(value)}\n" for key, value in values.items() if value is not None)


class Machine:
    def __init__(self, cluster, name, number, subnets):
        self.cluster = cluster
        self.name = name
        self.full_name = f"{name}.{DOMAIN}"
        self.number = number
        self.subnets = subnets  # interface ethN is on the Nth of these
        self.config = {}  # keywords of this machine alone; cluster.write_config() stores them

    def __repr__(self):
        return self.name

    def address(self, interface=0):
        subnet = self.subnets[interface]
        return f"fd00:{subnet}::{self.number}" if self.cluster.ipv6 else f"10.{subnet}.0.{self.number}"

    # Files

    def path(self, path):
        """A path through which we reach that file of the machine. Absolute symbolic links lead astray."""
        return Path(f"/proc/{self._pid}/root{path}")

    def read(self, path):
        """Empty when the file does not exist, as a file of a process that has just ended does not."""
        try:
            return self.path(path).read_text(errors="replace")
        except (FileNotFoundError, ProcessLookupError):
            return ""

    def write(self, path, text, mode=0o644, owner="root"):
        file = self.path(path)
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)
        os.chown(file, USERS[owner], USERS[owner])
        file.chmod(mode)
        return path

    def log(self, daemon):
        return self.read(f"{HOME}/log/{LOGS[daemon]}")

    def wait_log(self, daemon, text, count=1, timeout=PATIENCE):
        wait_for(lambda: self.log(daemon).count(text) >= count, f"{text!r} in the {daemon} log of {self}", timeout)

    # Processes

    def command(self, words, user="root", env=None, cwd=None):
        """The command line that runs the words on this machine. A single word with a blank is a shell command."""
        words = [str(word) for word in words]
        if len(words) == 1 and " " in words[0]:
            words = ["sh", "-c", words[0]]
        home = "/" if user == "root" else f"/home/{user}"
        variables = {**self.cluster.env, "HOME": home, "USER": user, "LOGNAME": user, **(env or {})}
        return ["nsenter", "--target", str(self._pid), "--pid", "--mount", "--net", "--uts", "--ipc",
                "setpriv", f"--reuid={USERS[user]}", f"--regid={USERS[user]}", "--init-groups",
                "env", "-i", "-C", cwd or home, *(f"{key}={value}" for key, value in variables.items()), *words]

    def run(self, *words, user="root", env=None, cwd=None, input="", check=True, timeout=2 * PATIENCE):
        """Runs a command to its end. Gives returncode, stdout and stderr."""
        with self.spawn(*words, user=user, env=env, cwd=cwd, stdin=subprocess.PIPE) as process:
            try:
                output, errors = process.communicate(input, timeout)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                raise
        assert not (check and process.returncode), f"{words} on {self} ended with {process.returncode}: {output}{errors}"
        return subprocess.CompletedProcess(words, process.returncode, output, errors)

    def spawn(self, *words, user="root", env=None, cwd=None, **streams):
        """Starts a command and gives its Popen."""
        streams = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **streams}
        return subprocess.Popen(self.command(words, user, env, cwd), text=True, errors="replace", umask=0o022,
                                start_new_session=True, **streams)

    def attach(self, *words, env=None):
        """Runs a command as root on our own standard streams, and gives its exit status as a shell would."""
        status = subprocess.call(self.command(words, env=env), umask=0o022)
        return status if status >= 0 else 128 - status

    def launch(self, daemon, *options, env=None):
        """Starts a daemon without a master, and waits until it listens."""
        line = shlex.join([f"Corval_{daemon}", "-f", *options])
        self.run(f"setsid -f sh -c '{line}; :' >>{HOME}/log/{daemon}.out 2>&1", env=env)
        wait_for(lambda: self.listens(daemon), f"{daemon} on {self}")

    def listens(self, daemon):
        keyword, port = {
            "master": ("MASTER", 9616), "resource_mgr": ("RESOURCE_MGR", 9618), "region_mgr": ("REGION_MGR", 9680),
            "negotiator": ("NEGOTIATOR", 9620), "schedd": ("SCHEDD", 9622), "startd": ("STARTD", 9624),
            "scheduler": ("SCHEDULER", 9700), "load": ("STARTD", 9624),
        }[daemon]
        port = int({**self.cluster.config, **self.config}.get(f"{keyword}_STREAM_PORT", port))
        sockets = "".join(Path(f"/proc/{self._pid}/net/{table}").read_text() for table in ("tcp", "tcp6"))
        return bool(re.search(rf":{port:04X} 0+:0000 0A ", sockets))

    def dropped(self, port):
        """What the kernel has dropped of the datagrams to that UDP port, for a filter or a full buffer."""
        tables = "".join(Path(f"/proc/{self._pid}/net/{table}").read_text() for table in ("udp", "udp6"))
        return sum(int(line.split()[-1]) for line in tables.splitlines()[1:] if line.split()[1].endswith(f":{port:04X}"))

    def overflowed(self):
        """What the kernel has dropped of the datagrams to every UDP socket of the machine for a full buffer."""
        udp = [line.split() for line in Path(f"/proc/{self._pid}/net/snmp").read_text().splitlines()
               if line.startswith("Udp:")]
        udp6 = dict(line.split() for line in Path(f"/proc/{self._pid}/net/snmp6").read_text().splitlines())
        return int(dict(zip(*udp))["RcvbufErrors"]) + int(udp6["Udp6RcvbufErrors"])

    def pids(self, program=None):
        """The live processes of this machine, by the ids that they have in the cluster. "startd" is Corval_startd."""
        namespace = os.readlink(f"/proc/{self._pid}/ns/uts")
        holder = self.read(f"{STATE}/machines/{self.name}/pid").strip()
        found = []
        for process in self.path("/proc").iterdir():
            try:
                if process.name.isdigit() and process.name != holder and os.readlink(process / "ns/uts") == namespace:
                    name = os.path.basename(os.readlink(process / "exe"))
                    if program is None or name in (program, f"Corval_{program}"):
                        found.append(int(process.name))
            except OSError:  # it has just ended
                pass
        return sorted(found)

    def pid(self, program):
        """Waits for the program, and gives its first process."""
        return wait_for(lambda: self.pids(program), f"{program} on {self}")[0]

    def kill(self, program=None, signal="KILL"):
        """Signals a program, a process id, or everything on the machine."""
        pids = [program] if isinstance(program, int) else self.pids(program)
        assert pids or not program, f"{program} does not run on {self}"
        self.run("kill", f"-{signal}", *pids, check=False)

    def stop(self, program=None, signal="TERM"):
        """The same, and waits until those processes are gone."""
        pids = set(self.pids(program))
        self.kill(program, signal)
        wait_for(lambda: not pids & set(self.pids()), f"the end of {program or 'everything'} on {self}")

    def freeze(self, program=None):
        self.kill(program, "STOP")

    def thaw(self, program=None):
        self.kill(program, "CONT")

    def cut(self, interface=0):
        """Takes the cable out. The interface keeps its address."""
        self._switch_port(interface, "nomaster")

    def restore(self, interface=0):
        self._switch_port(interface, "master", f"net{self.subnets[interface]}")

    # Stand-ins

    def tell(self, standin, *words, **options):
        """Gives an order to a stand-in daemon, and returns its answer."""
        return self.run("standin", standin, *words, **options).stdout.strip()

    def received(self, standin, containing=""):
        """What a stand-in has received, restarts included: lines of "Request host: values"."""
        text = "".join(self.read(f"{HOME}/log/{standin}.received{kept}") for kept in (".old", ""))
        return [line for line in text.splitlines() if containing in line]

    def wait_received(self, standin, containing, count=1, timeout=PATIENCE):
        wait_for(lambda: len(self.received(standin, containing)) >= count, f"{containing!r} at {standin} on {self}",
                 timeout)
        return self.received(standin, containing)

    def _switch_port(self, interface, *setting):
        subprocess.run(["nsenter", "--target", str(self.cluster._pid), "--net", "ip", "link", "set",
                        f"m{self.number}e{interface}", *setting], check=True, env={"PATH": ENVIRONMENT["PATH"]})

    def _boot(self):
        folder = self.cluster._state / "machines" / self.name
        for directory, mode in (("home", 0o755), ("home/log", 0o775), ("home/spool", 0o755), ("home/execute", 0o1777)):
            _make_directory(folder / directory, "corval", mode)
        interfaces, ports = ["link set lo up"], []
        for index, subnet in enumerate(self.subnets):
            port = f"m{self.number}e{index}"
            address = f"{self.address(index)}/64 nodad" if self.cluster.ipv6 else f"{self.address(index)}/24"
            interfaces += [f"link add eth{index} type veth peer name {port} netns 1",
                           f"address add {address} dev eth{index}", f"link set eth{index} up"]
            ports += [f"link set {port} master net{subnet} up"]
        (folder / "interfaces").write_text("\n".join(interfaces) + "\n")
        (folder / "ports").write_text("\n".join(ports) + "\n")
        enter = ["nsenter", "--target", str(self.cluster._pid), "--pid", "--mount", "--net", "--ipc"]
        self._holder = _hold([*enter, "unshare", "--mount", "--net", "--uts"], MACHINE, name=self.name,
                             stage=str(installation()))


def _make_directory(path, owner, mode):
    path.mkdir(parents=True, exist_ok=True)
    os.chown(path, USERS[owner], USERS[owner])
    path.chmod(mode)


class Cluster:
    """machines: their names.
    config: keywords of the configuration file; None leaves one out.
    stanzas: keywords of the administration file, by "name" for a machine or by "name: kind"; None leaves one out.
    subnets: for each machine the numbers of its subnets, [0] by default; its name stands for its first address.
    shared: directories that are the same on every machine, on a file system of their own.
    power: whether the power command is installed.
    """

    def __init__(self, machines=("head",), config=None, stanzas=None, subnets=None, shared=(), env=None, ipv6=False,
                 power=False):
        self.machines = [Machine(self, name, number, (subnets or {}).get(name, [0]))
                         for number, name in enumerate(machines, start=1)]
        self.head = self.machines[0]
        self.ipv6 = ipv6
        self.env = {**ENVIRONMENT, **(env or {})}
        self.config = {
            "ADMIN_FILE": ADMIN_FILE,
            "CORVAL_ADMIN": "corval",
            "CENTRAL_MANAGER_LIST": self.head.name,
            "QV_RSH_COMMAND": "/usr/bin/cluster-shell",
            "SOCKET_FAMILY": "ipv6" if ipv6 else None,
            **(config or {}),
        }
        self.stanzas = {"default": {"max_starters": 4, "class": "batch(4)"}, **{name: {} for name in machines}}
        self.stanzas[self.head.name]["schedd_runs_here"] = "true"
        self._merge_stanzas(stanzas)
        self._shared = shared
        self._power = power
        self._keeper = None

    def __getitem__(self, name):
        return next(machine for machine in self.machines if name in (machine.name, machine.full_name))

    def __iter__(self):
        return iter(self.machines)

    def __enter__(self):
        try:
            self._boot()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        holders = [self._keeper, *(getattr(machine, "_holder", None) for machine in self)]
        for holder in filter(None, holders):
            holder.stdin.close()
            holder.stdout.close()
        for holder in filter(None, holders):
            holder.wait()

    def configure(self, config=None, stanzas=None):
        """Changes keywords in the files of every machine. Nobody is told."""
        self.config.update(config or {})
        self._merge_stanzas(stanzas)
        self.write_config()

    def write_config(self):
        administration = "".join(f"{name if ':' in name else name + ': machine'}\n{_entries(values, '    ')}"
                                 for name, values in self.stanzas.items() if values is not None)
        for machine in self:
            machine.write(CONFIG_FILE, _entries({**self.config, **machine.config}), owner="corval")
            machine.write(ADMIN_FILE, administration, owner="corval")

    def start(self, wait=True):
        """Starts the master everywhere, and waits until the resource manager has heard from every startd since."""
        reports = self._reports()
        for machine in self:
            machine.run(f"Corval_master >>{HOME}/log/master.out 2>&1; test $? = 137")  # a good start kills its parent
        if wait:
            self.wait_reported(reports)

    def start_without_masters(self, wait=True):
        """The managers and the scheduler daemon on the first machine, and a startd on each."""
        reports = self._reports()
        for daemon in ("negotiator", "resource_mgr", "schedd"):
            self.head.launch(daemon)
        for machine in self._with_startd():
            machine.launch("startd")
        if wait:
            self.wait_reported(reports)

    def wait_reported(self, before=None):
        """Waits for a report of every startd: for one more than before, where the counts before a restart are given."""
        for machine in self._with_startd():
            least = (before or {}).get(machine.name, 0)
            wait_for(lambda: self._reports()[machine.name] > least, f"the report of {machine}")

    def _reports(self):
        """How often the resource managers have marked each startd available."""
        logs = "".join(manager.log("resource_mgr") for manager in self)
        return {machine.name: logs.count(f"Marking startd available in machine object for {machine.full_name}")
                for machine in self._with_startd()}

    def mail(self):
        """Everything mailed, each a text that begins with "From:", "To:" and "Subject:" lines."""
        return [file.read_text() for file in sorted((self._state / "mail").glob("*.mail"))]

    def sanitizer_reports(self):
        return "".join(file.read_text() for file in (self._state / "reports").iterdir())

    def logs(self, lines=60):
        """The end of every log, for the report of a failed test."""
        files = [(machine, file) for machine in self for file in sorted(machine.path(f"{HOME}/log").glob("*"))]
        tails = [(machine, file, file.read_text(errors="replace").splitlines()[-lines:])
                 for machine, file in files if file.is_file()]
        return "\n".join(f"--- {machine}: {file.name}\n" + "\n".join(tail) for machine, file, tail in tails if tail)

    def _with_startd(self):
        stanza = lambda machine: {**(self.stanzas.get("default") or {}), **(self.stanzas.get(machine.name) or {})}
        return [machine for machine in self if str(stanza(machine).get("startd_runs_here")).lower() != "false"]

    def _merge_stanzas(self, stanzas):
        for name, values in (stanzas or {}).items():
            self.stanzas[name] = None if values is None else {**(self.stanzas.get(name) or {}), **values}

    def _boot(self):
        installation()
        self._keeper = _hold(["unshare", "--pid", "--fork", "--kill-child", "--mount", "--net", "--ipc"], KEEPER)
        self._pid = _pid_of(self._keeper)
        self._state = Path(f"/proc/{self._pid}/root{STATE}")
        self._write_accounts()
        bridges = "".join(f"link add net{subnet} up type bridge\n"
                          for subnet in {subnet for machine in self for subnet in machine.subnets})
        subprocess.run(["nsenter", "--target", str(self._pid), "--net", "ip", "-batch", "-"], input=bridges, text=True,
                       check=True, env={"PATH": ENVIRONMENT["PATH"]})
        for machine in self:
            machine._boot()
        for machine in self:
            machine._pid = _pid_of(machine._holder)
            machine.write("/etc/Corval.cfg", f"CorvalConfig = {CONFIG_FILE}\n")
            for number, directory in enumerate(self._shared):
                _make_directory(self._state / f"shared/{number}", "corval", 0o755)
                machine.run("mount", "--mkdir", "--bind", f"{STATE}/shared/{number}", directory)
            if self._power:
                machine.run("install", "-D", "/opt/standins/zanvil", "/opt/vorlix/bin/zanvil")
        self.write_config()

    def _write_accounts(self):
        users = [(name, uid) for name, uid in USERS.items() if uid]
        system = lambda file: "".join(line for line in open(file) if line.split(":")[0] not in dict(users)
                                      and int(line.split(":")[2]) < 1000 or line.startswith("no"))
        files = {
            "passwd": system("/etc/passwd") + "".join(f"{n}:x:{uid}:{uid}::/home/{n}:/bin/bash\n" for n, uid in users),
            "group": system("/etc/group") + "".join(f"{name}:x:{uid}:\n" for name, uid in users),
            "nsswitch.conf": "".join(f"{table}: files\n" for table in ("passwd", "group", "shadow", "hosts", "services")),
            "hosts": "127.0.0.1 localhost\n::1 localhost\n" + "".join(
                f"{machine.address()} {machine.full_name} {machine.name}\n" for machine in self),
        }
        for name, text in files.items():
            (self._state / "etc" / name).write_text(text)
            (self._state / "etc" / name).chmod(0o644)
        for name, _ in users:
            _make_directory(self._state / "home" / name, name, 0o755)
        # The remote shell enters other machines through this copy, which only administrators can run.
        enter = self._state / "enter"
        enter.write_bytes(Path("/usr/bin/nsenter").read_bytes())
        os.chown(enter, 0, USERS["corval"])
        enter.chmod(0o4750)
