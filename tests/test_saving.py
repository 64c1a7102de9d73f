"""What saving a file means: the content is replaced whole or not at all, and
only the content: the file keeps its permissions, a symbolic link keeps
pointing at it, a target that is not a regular writable file is left alone, and
a killed writer leaves no file of its own behind."""
import os
import random
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

import pytest

import ravek_core as rc

TEMPORARY_PREFIX = ".ravek-tmp-"


@pytest.fixture(scope="module")
def database():
    db = rc.BearoffDB()
    db.generate()
    return db


@pytest.fixture(params=["network", "bearoff"])
def saver(request, tmp_path_factory, database):
    """(save(path) -> bool, the bytes a save writes)."""
    if request.param == "network":
        save = rc.NeuralNetwork(8, 196, 0.1, 5).save_weights
    else:
        save = database.save
    reference = tmp_path_factory.mktemp("reference") / "file"
    assert save(str(reference))
    return save, reference.read_bytes()


def names(directory):
    return sorted(os.listdir(directory))


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o604, 0o750, 0o2770])
def test_existing_file_keeps_its_permission_bits(saver, tmp_path, mode):
    save, content = saver
    target = tmp_path / "f"
    target.write_bytes(b"old")
    os.chmod(target, mode)
    assert save(str(target)) is True
    assert stat.S_IMODE(os.stat(target).st_mode) == mode
    assert target.read_bytes() == content
    assert names(tmp_path) == ["f"]


@pytest.mark.parametrize("umask", [0o022, 0o077])
def test_new_file_takes_the_usual_mode(saver, tmp_path, umask):
    save, content = saver
    old = os.umask(umask)
    try:
        assert save(str(tmp_path / "f")) is True
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(tmp_path / "f").st_mode) == 0o666 & ~umask
    assert (tmp_path / "f").read_bytes() == content


def test_symbolic_links_are_written_through(saver, tmp_path):
    save, content = saver
    (tmp_path / "data").mkdir()
    (tmp_path / "links").mkdir()
    target = tmp_path / "data" / "f"
    target.write_bytes(b"old")
    os.chmod(target, 0o600)
    absolute = tmp_path / "links" / "absolute"
    absolute.symlink_to(target)
    relative = tmp_path / "links" / "relative"
    relative.symlink_to(os.path.join("..", "data", "f"))
    chained = tmp_path / "chained"
    chained.symlink_to(relative)
    for link in (absolute, relative, chained):
        target.write_bytes(b"old")
        assert save(str(link)) is True
        assert link.is_symlink() and target.read_bytes() == content
        assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    assert names(tmp_path / "data") == ["f"]
    assert names(tmp_path / "links") == ["absolute", "relative"]
    # A link to a name that does not exist yet creates the file there.
    dangling = tmp_path / "links" / "dangling"
    dangling.symlink_to(os.path.join("..", "data", "new"))
    assert save(str(dangling)) is True
    assert dangling.is_symlink() and (tmp_path / "data" / "new").read_bytes() == content
    # A loop of links is refused.
    (tmp_path / "loop_a").symlink_to(tmp_path / "loop_b")
    (tmp_path / "loop_b").symlink_to(tmp_path / "loop_a")
    assert save(str(tmp_path / "loop_a")) is False
    assert (tmp_path / "loop_a").is_symlink() and (tmp_path / "loop_b").is_symlink()


def test_targets_that_are_not_regular_files_are_left_alone(saver, tmp_path):
    save, _ = saver
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    directory = tmp_path / "dir"
    directory.mkdir()
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock"))
    try:
        (tmp_path / "to_fifo").symlink_to(fifo)
        for path, is_kind in [(fifo, stat.S_ISFIFO), (directory, stat.S_ISDIR), (tmp_path / "sock", stat.S_ISSOCK),
                              (tmp_path / "to_fifo", stat.S_ISFIFO)]:
            assert save(str(path)) is False
            assert is_kind(os.stat(path).st_mode)
    finally:
        sock.close()
    assert names(tmp_path) == ["dir", "fifo", "sock", "to_fifo"]
    assert names(directory) == []


def test_a_file_the_caller_may_not_write_is_left_alone(saver, tmp_path):
    save, content = saver
    target = tmp_path / "f"
    target.write_bytes(b"old")
    os.chmod(target, 0o444)
    # Replaced exactly when it could have been opened for writing (as for root).
    writable = os.access(target, os.W_OK)
    assert save(str(target)) is writable
    assert target.read_bytes() == (content if writable else b"old")
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o444
    assert names(tmp_path) == ["f"]


@pytest.mark.skipif(os.geteuid() != 0, reason="needs to act as another user")
def test_another_users_read_only_file_is_left_alone():
    # A directory anyone may write to holds root's 0644 file: another user
    # could rename over it, but could not open it for writing, so may not save.
    directory = tempfile.mkdtemp()
    try:
        os.chmod(directory, 0o777)
        target = os.path.join(directory, "f")
        with open(target, "wb") as f:
            f.write(b"old")
        os.chmod(target, 0o644)
        script = ("import os, sys, ravek_core as rc\n"
                  "os.setgid(65534)\nos.setuid(65534)\n"
                  "print(rc.NeuralNetwork(4, 4).save_weights(sys.argv[1]))\n")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        out = subprocess.run([sys.executable, "-c", script, target], capture_output=True, text=True, env=env,
                             check=True)
        assert out.stdout.strip() == "False"
        assert open(target, "rb").read() == b"old" and os.stat(target).st_uid == 0
        assert os.listdir(directory) == ["f"]
    finally:
        shutil.rmtree(directory)


def test_stale_temporaries_of_dead_writers_are_removed(saver, tmp_path):
    save, _ = saver
    dead = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True,
                          check=True)
    dead_pid = int(dead.stdout)
    kept = [f"{TEMPORARY_PREFIX}{os.getpid()}-7", f"{TEMPORARY_PREFIX}1-0", f"{TEMPORARY_PREFIX}{dead_pid}-3x",
            "other"]
    for name in kept + [f"{TEMPORARY_PREFIX}{dead_pid}-3"]:
        (tmp_path / name).write_bytes(b"x")
    assert save(str(tmp_path / "f")) is True
    assert names(tmp_path) == sorted(kept + ["f"])


SAVE_FOR_EVER = """
import sys, ravek_core as rc
net = rc.NeuralNetwork(2000, 244, 0.1, 1)
assert net.save_weights(sys.argv[1])
print("ready", flush=True)
while True:
    net.save_weights(sys.argv[1])
"""


def test_killed_writer_leaves_the_file_whole_and_nothing_else(tmp_path):
    # The content is written to a file without a name; only the two calls that
    # name it and rename it over the target can be cut by a kill, and what
    # that leaves is removed by the next save.
    target = tmp_path / "w.bin"
    size = 12 + 4 * (2000 * 245 + 5 * 2001)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    rng = random.Random(3)
    kills, left_behind = 20, 0
    for _ in range(kills):
        writer = subprocess.Popen([sys.executable, "-c", SAVE_FOR_EVER, str(target)], stdout=subprocess.PIPE,
                                  text=True, env=env)
        try:
            assert writer.stdout.readline() == "ready\n"
            # Not an ordering: only spreads the kills over the write loop.
            time.sleep(rng.uniform(0, 0.03))
        finally:
            writer.kill()
            writer.wait()
            writer.stdout.close()
        assert os.path.getsize(target) == size
        others = [n for n in names(tmp_path) if n != "w.bin"]
        assert all(n.startswith(f"{TEMPORARY_PREFIX}{writer.pid}-") for n in others), others
        left_behind += bool(others)
    # Writing through a named temporary left one behind on 40% of the kills.
    assert left_behind <= kills // 4
    assert rc.NeuralNetwork(4, 4).save_weights(str(tmp_path / "next.bin"))
    assert names(tmp_path) == ["next.bin", "w.bin"]
