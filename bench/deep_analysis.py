"""Deep analysis from Python on 120 contact positions of seeded random play
(bench_common.contact_positions), with 120-hidden game-plan networks (80 for
the pure race, seeded random weights):

- CPU ms per 2-ply and 3-ply cube decision through the weight-file functions
  (cube_decision_nply and cube_decision_nply_unified with "5nn"), the files
  already loaded by an earlier call;
- CPU ms per 2-ply and 3-ply move choice of create_multipy_5nn (its PubEval
  reply pre-filter) with the default filter (5 within 0.08) and with 8 within
  0.16, for one roll of each position;
- CPU ms per call of the weight-file functions themselves (1-ply decisions,
  and N-ply ones asked for one ply), the files already loaded;
- wall-clock speed-up of one 3-ply decision on 1, 2, 4 and 8 threads (the
  mean over 40 positions, after one decision of another position).

The first line is a checksum of the 2-ply decisions and move choices. Each
measurement reads its own copy of the weight files, so none is answered from
the network outputs an earlier one remembered."""
import hashlib
import os
import struct
import sys
import tempfile
import time

import ravek_core as rc

from bench_common import contact_positions, contact_rolls, plan_weight_files

PLANS = ["purerace_weights", "racing_weights", "attacking_weights", "priming_weights", "anchoring_weights"]
SIZES = ["n_hidden_purerace", "n_hidden_racing", "n_hidden_attacking", "n_hidden_priming", "n_hidden_anchoring"]
HIDDEN = [80, 120, 120, 120, 120]
COUNT = 120


class Files:
    """A new copy of the five weight files in `root`, and the arguments of
    each function that reads them."""
    serial = 0

    def __init__(self, root):
        Files.serial += 1
        d = os.path.join(root, str(Files.serial))
        os.mkdir(d)
        self.paths = plan_weight_files(d)
        self.plan = {**dict(zip(PLANS, self.paths)), **dict(zip(SIZES, HIDDEN))}
        self.unified = {"strategy_type": "5nn", "weight_paths": self.paths, "hidden_sizes": HIDDEN}

    def multipy(self, plies, max_moves, threshold):
        return rc.create_multipy_5nn(*self.paths, *HIDDEN, n_plies=plies, filter_max_moves=max_moves,
                                     filter_threshold=threshold)


def cpu_ms(items, fn):
    """CPU milliseconds per item of fn over the items."""
    t0 = time.process_time()
    for item in items:
        fn(item)
    return 1e3 * (time.process_time() - t0) / len(items)


def line(label, ms):
    print(f"{label:58s} {ms:9.3f} ms", flush=True)


def checksum(root, boards, rolls):
    f = Files(root)
    h = hashlib.sha256()
    for b in boards[:30]:
        r = rc.cube_decision_nply(b, n_plies=2, **f.plan)
        h.update(struct.pack("<fff?", r["equity_nd"], r["equity_dt"], r["probs"][0], r["should_double"]))
    two = f.multipy(2, 5, 0.08)
    for pre, cands in rolls[:30]:
        h.update(bytes([two.best_move_index(cands, pre)]))
    print("checksum", h.hexdigest()[:16], flush=True)


def main():
    boards = contact_positions(COUNT)
    rolls = contact_rolls(COUNT)
    with tempfile.TemporaryDirectory() as root:
        checksum(root, boards, rolls)
        for plies in (2, 3):
            for name, kind in (("cube_decision_nply", "plan"), ("cube_decision_nply_unified", "unified")):
                f = Files(root)
                fn = rc.cube_decision_nply if kind == "plan" else rc.cube_decision_nply_unified
                args = getattr(f, kind)
                fn(boards[0], n_plies=1, **args)
                line(f"{plies}-ply cube decision, {name}", cpu_ms(boards, lambda b: fn(b, n_plies=plies, **args)))
        for plies in (2, 3):
            for max_moves, threshold in ((5, 0.08), (8, 0.16)):
                s = Files(root).multipy(plies, max_moves, threshold)
                line(f"{plies}-ply move choice, filter {max_moves} within {threshold}",
                     cpu_ms(rolls, lambda r: s.best_move_index(r[1], r[0])))

        f = Files(root)
        calls = (("evaluate_cube_decision", lambda b: rc.evaluate_cube_decision(b, **f.plan)),
                 ("evaluate_cube_decision_unified", lambda b: rc.evaluate_cube_decision_unified(b, **f.unified)),
                 ("cube_decision_nply, n_plies=1", lambda b: rc.cube_decision_nply(b, n_plies=1, **f.plan)),
                 ("cube_decision_nply_unified, n_plies=1",
                  lambda b: rc.cube_decision_nply_unified(b, n_plies=1, **f.unified)))
        for name, fn in calls:
            fn(boards[0])
            line(f"one call, files loaded: {name}", cpu_ms(boards, fn))

        few = boards[:40]
        for name, kind in (("cube_decision_nply", "plan"), ("cube_decision_nply_unified", "unified")):
            fn = rc.cube_decision_nply if kind == "plan" else rc.cube_decision_nply_unified
            base = None
            for threads in (1, 2, 4, 8):
                args = getattr(Files(root), kind)
                # A decision of another position first, so that the threads
                # have met the networks and made their caches.
                fn(boards[-1], n_plies=3, n_threads=threads, **args)
                t0 = time.perf_counter()
                for b in few:
                    fn(b, n_plies=3, n_threads=threads, **args)
                wall = (time.perf_counter() - t0) / len(few)
                base = base or wall
                print(f"3-ply {name}, {threads} thread(s): {1e3 * wall:8.2f} ms wall, speed-up {base / wall:5.2f}",
                      flush=True)
    print(f"(load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs)")


if __name__ == "__main__":
    sys.exit(main())
