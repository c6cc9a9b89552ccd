"""What a screen reader gets from the real program, read through AT-SPI (atspi_probe.py, with
Debian's pyatspi) on the test's own accessibility bus: the upload table as a table with its
column headers, the buttons by their names, and the live regions that announce the summary, a
row's failure and the toast."""

import json
import pathlib
import subprocess

from accessibility import rows_in_every_state
from upload_service import upload_server, upload_server_process  # noqa: F401 (fixtures)

PROBE = pathlib.Path(__file__).resolve().parent / "atspi_probe.py"
LOOPBACK = "127.0.0.1,localhost,::1"


def test_table_names_and_live_regions_reach_the_screen_reader(launch, upload_server, tmp_path):
    # With the accessibility bridge on (the other tests start the program without it).
    app = launch(env={"http_proxy": upload_server.proxy, "https_proxy": upload_server.proxy,
                      "no_proxy": LOOPBACK, "NO_PROXY": LOOPBACK, "NO_AT_BRIDGE": None})
    rows_in_every_state(app, upload_server, tmp_path / "pics")
    # A toast, kept up while the probe reads (it would go after a few seconds).
    app.execute("showToast(t('toastCopySingle')); clearTimeout(toastTimer);")

    probe = subprocess.run(["/usr/bin/python3", str(PROBE), *map(str, app.program_and_children())],
                           capture_output=True, text=True, timeout=60, env=app.env)
    assert probe.returncode == 0, probe.stderr
    seen = json.loads(probe.stdout)
    assert seen is not None, "no web document in the program's accessible tree"

    # The table, with its column headers, tells its full size (the header row and 13 rows).
    assert len(seen["tables"]) == 1
    table = seen["tables"][0]
    # The Account column shows: the failed row stands for one sent through an account deleted since.
    assert table["headers"] == ["#", "Filename", "Status", "Link / Embed Code / Error", "Action", "Account"], table
    assert table["attributes"].get("rowcount") == "14", table["attributes"]
    assert ["2", "b-failed.png", "Failed"] == table["cells"][2][:3], table["cells"]
    assert table["cells"][2][-1] == "Gone (deleted)" and table["cells"][1][-1] == "Main", table["cells"]

    # Buttons by the names a reader says: their visible text, or for a symbol its name.
    assert {"Select Images", "Retry Failed", "Clear", "Copy Lines", "Copy", "Remove", "English",
            "Manage Accounts"} <= set(seen["buttons"]), seen["buttons"]

    # The live regions: the summary, the failures log (holding this batch's failure) and the toast.
    live = {region["text"]: region["attributes"] for region in seen["live"]}
    assert "Total 13 · Success 1 · Failed 1" in live, live
    assert "Failed: b-failed.png — The service said: Rejected by the service" in live, live
    assert "Copied to clipboard" in live, live
