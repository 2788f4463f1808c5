import gc

import numpy as np
import pytest

import quavel


def wrap32(value):
    return (value + 2**31) % 2**32 - 2**31


def literal_sweep(p, squares, potentials, outputs):
    """One sweep written out from the rule, neuron after neuron in visiting
    order, each seeing the outputs the updates before it left: the potential
    gains A * (4 - degree(a) - degree(b)) in 32-bit wrap-around, is clamped
    to UMAX, then UMIN; the output turns 1 above UTP, then 0 below LTP."""
    degree = [0] * (p.N + 1)
    for (a, b), out in zip(squares, outputs):
        degree[a] += out
        degree[b] += out
    potentials, outputs = list(potentials), list(outputs)
    for k, (a, b) in enumerate(squares):
        u = wrap32(potentials[k] + p.A * (4 - degree[a] - degree[b]))
        u = min(u, p.UMAX)
        u = max(u, p.UMIN)
        out = outputs[k]
        if u > p.UTP:
            out = 1
        if u < p.LTP:
            out = 0
        if out != outputs[k]:
            step = out - outputs[k]
            degree[a] += step
            degree[b] += step
        potentials[k], outputs[k] = u, out
    return potentials, outputs


@pytest.mark.parametrize("board, seed, sweeps", [((6, 6), 3, 60), ((20, 20), 11, 40), ((20, 20), 2, 40)])
def test_network_equals_the_literal_rule_sweep_by_sweep(board, seed, sweeps):
    p = quavel.Parameters(board=board)
    net = quavel.Network(p, seed)
    squares = [tuple(map(int, row)) for row in net.squares]
    # Visiting order: b ascending, then a ascending, a > b, knight's moves.
    assert squares == sorted(squares, key=lambda ab: (ab[1], ab[0]))
    assert all(a > b for a, b in squares) and len(squares) == net.neurons
    potentials, outputs = net.potentials.tolist(), net.outputs.tolist()
    assert set(outputs) == {0, 1} and net.sweeps == 0 and len(net.flips) == 0
    for n in range(1, sweeps + 1):
        expected_potentials, expected_outputs = literal_sweep(p, squares, potentials, outputs)
        net.sweep()
        assert net.sweeps == n
        assert net.potentials.tolist() == expected_potentials, "potentials differ after sweep %d" % n
        assert net.outputs.tolist() == expected_outputs, "outputs differ after sweep %d" % n
        flipped = [k for k in range(len(squares)) if expected_outputs[k] != outputs[k]]
        assert net.flips.tolist() == flipped
        chosen = [squares[k] for k in range(len(squares)) if expected_outputs[k]]
        assert net.chosen_moves().tolist() == [list(ab) for ab in chosen]
        assert net.chosen_count == len(chosen)
        potentials, outputs = expected_potentials, expected_outputs


@pytest.mark.parametrize("board, seed", [((6, 6), 3), ((20, 20), 11)])
def test_network_follows_quavel_lab_run_sweep_by_sweep(lab, config, tmp_path, board, seed):
    """The start and every sweep as the lab's own run of the seed counts its
    chosen moves; and the run settles where the lab's does."""
    counts = tmp_path / "counts.txt"
    lab("run", config, "--seed", seed, "--board", "%dx%d" % board, "--chosen-counts", counts)
    expected = [tuple(map(int, line.split())) for line in counts.read_text().splitlines()]
    p = quavel.Parameters(board=board)
    result = quavel.run(p, seed)
    net = quavel.Network(p, seed)
    seen = [(0, net.chosen_count)]
    for n in range(1, result.sweeps + 1):
        net.sweep()
        seen.append((n, net.chosen_count))
    assert seen == expected
    if result.settled_at is not None:
        assert net.is_settled()
        assert net.chosen_moves().tolist() == [list(m) for m in result.moves]


def test_is_settled_answers_as_the_runs_tests(config):
    p = quavel.Parameters.from_file(config)
    result = quavel.run(p, seed=3)
    net = quavel.Network(p, 3)
    answers = []
    for n in range(1, result.settled_at + 1):
        net.sweep()
        if n % p.CHECKER == 0:
            answers.append(net.is_settled())
    # The run stopped at its first passing test.
    assert answers[-1] and not any(answers[:-1])


def test_sweep_count_runs_the_same_sweeps():
    p = quavel.Parameters(board=(8, 8))
    one, many = quavel.Network(p, 9), quavel.Network(p, 9)
    for _ in range(25):
        one.sweep()
    many.sweep(25)
    assert many.sweeps == 25
    assert one.potentials.tolist() == many.potentials.tolist() and one.outputs.tolist() == many.outputs.tolist()
    with pytest.raises(ValueError):
        many.sweep(-1)


def test_arrays_are_copies_of_the_state_as_it_was():
    net = quavel.Network(quavel.Parameters(board=(8, 8)), 4)
    potentials, outputs = net.potentials, net.outputs
    assert potentials.dtype == np.int32 and outputs.dtype == np.uint8 and potentials.flags.owndata
    net.sweep()
    # What was read stays; the network's state moved on.
    assert not np.array_equal(potentials, net.potentials)
    potentials[0] = 99
    assert net.potentials[0] != 99 or potentials.tolist() == net.potentials.tolist()
    del net
    gc.collect()
    assert potentials[0] == 99 and len(outputs) == len(potentials)
