"""NeuralNetwork from Python: construction, the weights file read back with struct,
loading and its refusals, compute_equity and create_extended_from_tesauro."""
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import ravek_core as rc


def read_weights(path):
    """(n_hidden, n_inputs, n_outputs, hidden rows, output rows) by an independent reader."""
    data = open(path, "rb").read()
    nh, ni, no = struct.unpack_from("<3i", data, 0)
    hidden = np.frombuffer(data, "<f4", nh * (ni + 1), 12).reshape(nh, ni + 1)
    output = np.frombuffer(data, "<f4", no * (nh + 1), 12 + 4 * nh * (ni + 1)).reshape(no, nh + 1)
    return nh, ni, no, hidden, output, len(data)


def test_defaults_and_sizes():
    net = rc.NeuralNetwork()
    assert (net.n_hidden(), net.n_inputs()) == (120, 196)
    net = rc.NeuralNetwork(80, n_inputs=244, seed=7)
    assert (net.n_hidden(), net.n_inputs()) == (80, 244)
    assert "= 0.10000000149011612" in rc.NeuralNetwork.__init__.__doc__


@pytest.mark.parametrize("sizes", [(0, 196), (120, 0), (-3, 196), (120, -1), (65536, 65536), (2**31 - 1, 1),
                                   (1, 2**31 - 1)])
def test_bad_sizes_raise_value_error(sizes):
    with pytest.raises(ValueError):
        rc.NeuralNetwork(*sizes)


@pytest.mark.parametrize("eps, message", [(float("nan"), "finite number, got nan"), (float("inf"), "got inf"),
                                          (-float("inf"), "got -inf"), (1e300, "got inf"),
                                          (3e38, "too large: the initial weights overflow")])
def test_weight_scale_must_give_finite_weights(eps, message):
    with pytest.raises(ValueError, match=message):
        rc.NeuralNetwork(8, 196, eps, 1)


def test_any_finite_scale_that_fits_gives_a_network_that_loads(tmp_path):
    for eps in (0.0, -0.5, 1e30):
        path = str(tmp_path / "n.w")
        assert rc.NeuralNetwork(8, 196, eps, 1).save_weights(path)
        assert rc.NeuralNetwork(8, 196).load_weights(path)


@pytest.mark.parametrize("seed", [-1, 2**32])
def test_seed_is_unsigned_32_bit(seed):
    with pytest.raises(TypeError):
        rc.NeuralNetwork(10, 10, 0.1, seed)


@pytest.mark.parametrize("nh,ni,size", [(120, 196, 96992), (120, 244, 120032), (80, 196, 64672)])
def test_file_layout(tmp_path, nh, ni, size):
    path = str(tmp_path / "w.bin")
    assert rc.NeuralNetwork(nh, ni).save_weights(path) is True
    fnh, fni, fno, hidden, output, length = read_weights(path)
    assert (fnh, fni, fno, length) == (nh, ni, 5, size)
    # eps 0.1, seed 42: the first deviates of the generator, whatever the sizes.
    np.testing.assert_allclose(hidden[0, :4], [-0.0516964, 0.1221921, 0.0721333, 0.0869636], atol=1e-7)
    # Weights of scale eps: standard deviation near 0.1 over both layers.
    both = np.concatenate([hidden.ravel(), output.ravel()])
    assert abs(both.std() - 0.1) < 0.005 and abs(both.mean()) < 0.002


def test_same_arguments_same_file(tmp_path):
    paths = [str(tmp_path / f"{i}.bin") for i in range(3)]
    rc.NeuralNetwork(30, 50, 0.2, 9).save_weights(paths[0])
    rc.NeuralNetwork(30, 50, 0.2, 9).save_weights(paths[1])
    rc.NeuralNetwork(30, 50, 0.2, 10).save_weights(paths[2])
    data = [open(p, "rb").read() for p in paths]
    assert data[0] == data[1] != data[2]
    # eps scales the same deviates.
    rc.NeuralNetwork(30, 50, 0.4, 9).save_weights(paths[2])
    np.testing.assert_array_equal(read_weights(paths[2])[3], np.float32(2) * read_weights(paths[0])[3])


def test_load_round_trip(tmp_path):
    a, b = str(tmp_path / "a.bin"), str(tmp_path / "b.bin")
    assert rc.NeuralNetwork(80, 244).save_weights(a)
    net = rc.NeuralNetwork(80, 244, 0.1, 7)
    assert net.load_weights(a) is True
    assert net.save_weights(b)
    assert open(a, "rb").read() == open(b, "rb").read()


def test_load_refusals_leave_network_unchanged(tmp_path):
    good = tmp_path / "good.bin"
    rc.NeuralNetwork(80, 244).save_weights(str(good))
    data = good.read_bytes()
    cases = {
        "empty": b"",
        "header_short": data[:11],
        "header_only": data[:12],
        "five_is_six": data[:8] + struct.pack("<i", 6) + data[12:],
        "ends_in_output": data[:-4],
        # Weights that are not finite would make every evaluation the same garbage.
        "nan_first_hidden": data[:12] + struct.pack("<f", float("nan")) + data[16:],
        "inf_last_output": data[:-4] + struct.pack("<f", float("inf")),
        "minus_inf_bias": data[:12 + 4 * 244] + struct.pack("<f", float("-inf")) + data[16 + 4 * 244:],
        "all_nan": data[:12] + struct.pack("<f", float("nan")) * ((len(data) - 12) // 4),
    }
    net = rc.NeuralNetwork(80, 244, 0.1, 3)
    before = tmp_path / "before.bin"
    net.save_weights(str(before))
    for name, content in cases.items():
        (tmp_path / name).write_bytes(content)
        assert net.load_weights(str(tmp_path / name)) is False, name
    assert rc.NeuralNetwork(120, 244).load_weights(str(good)) is False
    assert rc.NeuralNetwork(80, 196).load_weights(str(good)) is False
    assert net.load_weights(str(tmp_path / "missing.bin")) is False
    assert net.load_weights(str(tmp_path)) is False
    after = tmp_path / "after.bin"
    net.save_weights(str(after))
    assert after.read_bytes() == before.read_bytes()

    (tmp_path / "extra.bin").write_bytes(data + b"trailing bytes")
    assert net.load_weights(str(tmp_path / "extra.bin")) is True
    net.save_weights(str(after))
    assert after.read_bytes() == data


def test_nul_in_path_is_refused(tmp_path):
    target = tmp_path / "w.bin"
    rc.NeuralNetwork(4, 4, 0.1, 1).save_weights(str(target))
    old = target.read_bytes()
    net = rc.NeuralNetwork(4, 4, 0.1, 2)
    assert net.save_weights(str(target) + "\0.new") is False
    assert target.read_bytes() == old
    assert net.load_weights(str(target) + "\0.new") is False


def test_failed_save_keeps_old_file(tmp_path):
    target = tmp_path / "w.bin"
    rc.NeuralNetwork(4, 4, 0.1, 1).save_weights(str(target))
    old = target.read_bytes()
    net = rc.NeuralNetwork(120, 196)
    assert net.save_weights(str(tmp_path / "no" / "dir" / "w.bin")) is False
    assert net.save_weights(str(tmp_path)) is False
    assert sorted(os.listdir(tmp_path)) == ["w.bin"]
    # A write that fails part way (file size limit): False, old file intact,
    # no temporary file left.
    script = (
        "import resource, signal, sys, ravek_core as rc\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
        "print(rc.NeuralNetwork(120, 196).save_weights(sys.argv[1]))\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True, text=True, env=env,
                         check=True)
    assert out.stdout.strip() == "False"
    assert target.read_bytes() == old
    assert sorted(os.listdir(tmp_path)) == ["w.bin"]
    assert net.save_weights(str(target)) is True
    assert read_weights(str(target))[:3] == (120, 196, 5)


def test_path_must_be_str():
    net = rc.NeuralNetwork(4, 4)
    with pytest.raises(TypeError):
        net.load_weights(3)
    with pytest.raises(TypeError):
        net.save_weights(arg0="x")


@pytest.mark.parametrize("probs,equity", [([1, 1, 1, 0, 0], 3.0), ([0, 0, 0, 1, 1], -3.0),
                                          ([0.5, 0.1, 0.0, 0.1, 0.0], 0.0), ([1, 0, 0, 0, 0], 1.0),
                                          ([0.5, 0, 0, 0, 0], 0.0)])
def test_compute_equity(probs, equity):
    assert rc.NeuralNetwork.compute_equity(probs) == equity


def test_compute_equity_is_double_of_float_inputs():
    p = [0.6, 0.2, 0.05, 0.1, 0.01]
    f = [float(np.float32(v)) for v in p]
    assert rc.NeuralNetwork.compute_equity(p) == ((((2 * f[0] - 1) + f[1]) - f[3]) + f[2]) - f[4]


@pytest.mark.parametrize("probs", [[0.5] * 4, [0.5] * 6, "abcde"])
def test_compute_equity_needs_five(probs):
    with pytest.raises(TypeError):
        rc.NeuralNetwork.compute_equity(probs)


def test_create_extended_from_tesauro(tmp_path):
    src, dst, dst2 = (str(tmp_path / n) for n in ("src.bin", "dst.bin", "dst2.bin"))
    rc.NeuralNetwork(12, 196, 0.3, 5).save_weights(src)
    assert rc.create_extended_from_tesauro(src, dst, n_hidden=12, seed=9) is True
    assert rc.create_extended_from_tesauro(src_weights=src, dst_weights=dst2, n_hidden=12, seed=9) is True
    assert open(dst, "rb").read() == open(dst2, "rb").read()
    assert rc.NeuralNetwork(12, 244).load_weights(dst)

    _, _, _, s_hidden, s_output, _ = read_weights(src)
    nh, ni, _, d_hidden, d_output, _ = read_weights(dst)
    assert (nh, ni) == (12, 244)
    np.testing.assert_array_equal(d_output, s_output)
    np.testing.assert_array_equal(d_hidden[:, 0:98], s_hidden[:, 0:98])
    np.testing.assert_array_equal(d_hidden[:, 107:205], s_hidden[:, 98:196])
    np.testing.assert_array_equal(d_hidden[:, 244], s_hidden[:, 196])
    # The other columns keep the random weights of NeuralNetwork(12, 244, 0.01, seed).
    fresh = str(tmp_path / "fresh.bin")
    rc.NeuralNetwork(12, 244, 0.01, 9).save_weights(fresh)
    r_hidden = read_weights(fresh)[3]
    np.testing.assert_array_equal(d_hidden[:, 98:107], r_hidden[:, 98:107])
    np.testing.assert_array_equal(d_hidden[:, 205:244], r_hidden[:, 205:244])

    rc.create_extended_from_tesauro(src, dst2, 12, 10)
    assert open(dst, "rb").read() != open(dst2, "rb").read()


def test_create_extended_from_tesauro_failures(tmp_path):
    src = str(tmp_path / "src80.bin")
    rc.NeuralNetwork(80, 196).save_weights(src)
    dst = tmp_path / "dst.bin"
    with pytest.raises(RuntimeError) as e:
        rc.create_extended_from_tesauro(src, str(dst))
    assert str(e.value) == ("Failed to load source weights: " + src + " (the file holds a network of 80 hidden"
                            " units and 196 inputs; expected 120 hidden units and 196 inputs)")
    assert not dst.exists()
    with pytest.raises(RuntimeError) as e:
        rc.create_extended_from_tesauro(src, str(tmp_path / "no" / "w.bin"), 80)
    assert str(e.value) == "Failed to save extended weights: " + str(tmp_path / "no" / "w.bin")
    with pytest.raises(TypeError):
        rc.create_extended_from_tesauro(src, str(dst), 80, -1)
    # A NUL cut the message short, naming another file: the path is shown whole.
    with pytest.raises(RuntimeError) as e:
        rc.create_extended_from_tesauro(src + "\0x", str(dst), 80)
    assert str(e.value) == "Failed to load source weights: " + src + "\\x00x"
    with pytest.raises(RuntimeError) as e:
        rc.create_extended_from_tesauro(src, str(dst) + "\0x", 80)
    assert str(e.value) == "Failed to save extended weights: " + str(dst) + "\\x00x"
    with pytest.raises(ValueError):
        rc.create_extended_from_tesauro(src, str(dst), 0)


def test_load_from_a_fifo_fails_at_once(tmp_path):
    import os
    fifo = tmp_path / "weights.fifo"
    os.mkfifo(fifo)
    net = rc.NeuralNetwork(8, 196)
    assert net.load_weights(str(fifo)) is False
