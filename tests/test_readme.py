"""The README's code blocks run as one doctest session, in order, in a scratch
directory (the recipes write weights files), so the README cannot go stale."""
import doctest
import pathlib
import re

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def python_blocks(text):
    """(line number, source) of every ```python block."""
    return [(text[:m.start()].count("\n") + 2, m.group(1))
            for m in re.finditer(r"^```python\n(.*?)^```$", text, re.S | re.M)]


def test_readme_code_runs_as_written(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    blocks = python_blocks(README.read_text())
    assert len(blocks) >= 6
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    globs = {}
    for line, source in blocks:
        test = parser.get_doctest(source, globs, f"README.md:{line}", str(README), line - 1)
        assert test.examples, f"README.md:{line}: a python block without examples"
        runner.run(test, clear_globs=False)
        globs = test.globs  # a DocTest works on a copy: carry its names on
    assert runner.summarize(verbose=False).failed == 0
