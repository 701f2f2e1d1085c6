"""ECCs.to_identity_circuits: every further circuit of a class against its first, as a canonical
identity circuit with its two witnesses (the first circuit inverted, the member), checked against
exact unitaries."""
import vurn_dravnik as vd
from helpers import ecc_file, load_eccs, panics
from unitaries import is_identity_up_to_phase, requires_numpy, unitary

ID1, ID2 = (0,), (0, 1)


def words(circ):
    return [str(i) for i in circ.instrs]


def test_small_classes_in_one_sorted_list(tmp_path):
    h0, x0, z0 = ("h", 0, 255), ("x", 0, 255), ("z", 0, 255)
    eccs = load_eccs(tmp_path, ecc_file([
        [([x0], ID1), ([h0, z0, h0], ID1)],
        [([("t", 0, 255)], ID1)],              # one circuit: no identity
        [([], ID1), ([h0, h0], ID1)],
    ], 1))
    triples = eccs.to_identity_circuits()
    assert isinstance(triples, list) and len(triples) == 2
    for triple in triples:
        assert type(triple) is tuple and [type(x) for x in triple] == [vd.IdentityCirc, vd.Circ, vd.Circ]
    # Sorted by the identity first, not grouped by class: h h is shorter than h x h z, the smallest
    # rotation of x h z h (x comes before z in the gate order).
    assert [(words(i.inner), words(a), words(b)) for i, a, b in triples] == [
        (["h(0)", "h(0)"], [], ["h(0)", "h(0)"]),
        (["h(0)", "x(0)", "h(0)", "z(0)"], ["x(0)"], ["h(0)", "z(0)", "h(0)"]),
    ]
    assert all(c.perm == ID1 for triple in triples for c in (triple[0].inner, *triple[1:]))


def test_the_first_circuit_inverted_with_its_permutation(tmp_path):
    """The inverse of t(0) followed by the wire move (1 2 0) is tdg on wire 1 followed by (2 0 1)."""
    eccs = load_eccs(tmp_path, ecc_file([[([("t", 0, 255)], (1, 2, 0)),
                                          ([("t", 0, 255), ("z", 0, 255), ("z", 0, 255)], (1, 2, 0))]], 3))
    [(_, initial, member)] = eccs.to_identity_circuits()
    assert (words(initial), initial.perm) == (["tdg(1)"], (2, 0, 1))
    assert (words(member), member.perm) == (["t(0)", "z(0)", "z(0)"], (1, 2, 0))


def test_refused_classes(tmp_path):
    def converted(*classes):
        return lambda: load_eccs(tmp_path, ecc_file(list(classes), 2)).to_identity_circuits()

    good = [([], ID2), ([("h", 1, 255), ("h", 1, 255)], ID2)]
    panics(converted(good, []), "index out of bounds: the len is 0 but the index is 0")
    panics(converted(good, [([("h", 2, 255)], ID2)]), "Permutation length must be greater than the max qubit index.")
    # h is not x: the identity check refuses h(0) x(0).
    message = panics(converted(good, [([("h", 0, 255)], ID2), ([("x", 0, 255)], ID2)]))
    assert message.startswith("IdentityCirc: circuit is not identity ")


@requires_numpy
def test_identities_of_a_search_are_identities():
    """h, t, cx (tdg added) on 3 qubits up to size 4: every identity acts as the identity up to a
    global phase, and so does each initial circuit followed by its member."""
    gates = [vd.Gate.from_name(name) for name in ("h", "t", "cx")]
    eccs = vd.RawECCs.generate(vd.Evaluator(3), gates, 4)[0].simplify()
    triples = eccs.to_identity_circuits()
    assert len(triples) == sum(len(e.circuits()) - 1 for e in eccs.to_list()) > 100
    assert all(a <= b for a, b in zip(triples, triples[1:]))
    # Among them identities that move wires in a cycle of three, where the direction matters.
    assert any(i.inner.perm in ((1, 2, 0), (2, 0, 1)) for i, _, _ in triples)
    for identity, initial, member in triples:
        assert is_identity_up_to_phase(unitary(identity.inner, 3)), str(identity)
        assert is_identity_up_to_phase(unitary(member, 3) @ unitary(initial, 3)), (str(initial), str(member))
    # The check refuses what is not an identity: a member without the inverse of its first circuit.
    assert not all(is_identity_up_to_phase(unitary(member, 3)) for _, _, member in triples)



@requires_numpy
def test_new_adjoints_registered_in_class_order(tmp_path):
    """Adjoints the conversion registers get their indices in the order a class-by-class run asks for
    them, and a run stops asking at its first refused class. The identity a b z (a b = z) turns into
    z a b, whose check runs the back half from its end with adjoint gates: b's adjoint is registered
    before a's, so it sorts first."""
    import numpy as np
    vd.Gate("order-a", [], np.diag([1, np.exp(0.61j)]))
    vd.Gate("order-b", [], np.diag([1, -np.exp(-0.61j)]))
    member = [("order-a", 0, 255), ("order-b", 0, 255), ("z", 0, 255)]
    [(identity, _, _)] = load_eccs(tmp_path, ecc_file([[([], ID1), (member, ID1)]], 1)).to_identity_circuits()
    assert words(identity.inner) == ["z(0)", "order-a(0)", "order-b(0)"]
    a_dagger, b_dagger = (vd.Circ([vd.Instr(vd.Gate.from_name(f"order-{x}\u2020"), [0])]) for x in "ab")
    assert b_dagger < a_dagger

    # The first class is refused before the second is inverted: c's adjoint is never asked for.
    vd.Gate("order-c", [], np.diag([1, np.exp(0.83j)]))
    refused = load_eccs(tmp_path, ecc_file([
        [([("h", 2, 255)], ID2), ([], ID2)],
        [([("order-c", 0, 255)], ID2), ([("order-c", 1, 255)], ID2)],
    ], 2), "refused")
    panics(refused.to_identity_circuits, "Permutation length must be greater than the max qubit index.")
    assert vd.Gate.from_name("order-c\u2020") is None
