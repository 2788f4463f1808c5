import os

import pytest

from conftest import SOURCE


def test_study_notebook_executes(tmp_path):
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    notebook = nbformat.read(os.path.join(SOURCE, "examples", "study.ipynb"), as_version=4)
    # The kernel is a child process: it finds the module by the same path,
    # and the notebook finds Quavel.cfg from the repository's top.
    client = nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3", resources={"metadata": {"path": SOURCE}})
    client.execute()
    outputs = [output for cell in notebook.cells if cell.cell_type == "code" for output in cell.get("outputs", [])]
    assert not [o for o in outputs if o.get("output_type") == "error"]
    text = "".join(o.get("text", "") for o in outputs if o.get("output_type") == "stream")
    assert "after" in text and "sweeps" in text
    # The rates table was computed for every board.
    tables = [o["data"]["text/plain"] for o in outputs if o.get("output_type") == "execute_result"
              and "text/plain" in o.get("data", {})]
    assert any("20x20" in table and "6x6" in table for table in tables)
