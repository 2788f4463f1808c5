import base64
import io
import os
import shutil

import pytest

from conftest import SOURCE


def executed(folder):
    """The example notebook, copied into `folder` alone and executed there:
    it must find everything it needs through the module."""
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    copy = os.path.join(folder, "study.ipynb")
    shutil.copy(os.path.join(SOURCE, "examples", "study.ipynb"), copy)
    notebook = nbformat.read(copy, as_version=4)
    # The kernel is a child process: it finds the module by the same path.
    client = nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3",
                                     resources={"metadata": {"path": str(folder)}})
    client.execute()
    return notebook


def drawn_share(png):
    """The share of the picture's pixels that are not the background."""
    from PIL import Image
    image = Image.open(io.BytesIO(base64.b64decode(png))).convert("RGB")
    background = image.getpixel((0, 0))
    pixels = list(image.getdata())
    return sum(1 for pixel in pixels if pixel != background) / len(pixels), image.size


def test_study_notebook_executes_from_any_folder_and_draws_its_figures(tmp_path):
    notebook = executed(tmp_path)
    cells = [cell for cell in notebook.cells if cell.cell_type == "code"]
    outputs = [output for cell in cells for output in cell.get("outputs", [])]
    assert not [o for o in outputs if o.get("output_type") == "error"]
    text = "".join(o.get("text", "") for o in outputs if o.get("output_type") == "stream")
    assert "after" in text and "sweeps" in text
    # The rates come from the library's summary, for every board.
    tables = [o["data"]["text/plain"] for o in outputs if "text/plain" in o.get("data", {})]
    assert any("20x20" in table and "6x6" in table and "median sweeps to settle" in table for table in tables)
    # Every plotting cell shows a real plot: an image with lines and text on it.
    plotting = [cell for cell in cells if "plt.subplots" in cell.source]
    assert len(plotting) == 2
    for cell in plotting:
        images = [o["data"]["image/png"] for o in cell.outputs if "image/png" in o.get("data", {})]
        assert len(images) == 1, cell.source
        share, size = drawn_share(images[0])
        assert size[0] > 300 and size[1] > 200 and 0.02 < share < 0.9, (share, size)
    # The run draws itself as the lab's picture.
    pictures = [o["data"]["image/svg+xml"] for o in outputs if "image/svg+xml" in o.get("data", {})]
    assert len(pictures) == 1 and "<svg" in pictures[0] and "tour" in pictures[0]
