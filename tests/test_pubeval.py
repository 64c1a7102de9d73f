import pickle

import pytest

import ravek_core as rc


def test_weight_enumeration():
    W = rc.PubEvalWeights
    assert int(W.TESAURO) == 0 and int(W.LISTNET) == 1
    assert W(1) == W.LISTNET and W(value=0) == W.TESAURO
    assert W.LISTNET.value == 1
    assert list(W.__members__) == ["TESAURO", "LISTNET"]
    assert pickle.loads(pickle.dumps(W.LISTNET)) == W.LISTNET
    # Values live on the enumeration only.
    for name in ("TESAURO", "LISTNET"):
        with pytest.raises(AttributeError):
            getattr(rc, name)


def test_pubeval_construction():
    assert isinstance(rc.PubEval(), rc.PubEval)
    rc.PubEval(rc.PubEvalWeights.LISTNET)
    rc.PubEval(weights=rc.PubEvalWeights.TESAURO)
    rc.PubEval(rc.PubEvalWeights(7))  # outside the enumeration: the second pair
    assert "weights: ravek_core.PubEvalWeights = <PubEvalWeights.TESAURO: 0>" in rc.PubEval.__init__.__doc__
    with pytest.raises(TypeError):
        rc.PubEval("TESAURO")
