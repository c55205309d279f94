"""Feeds of a folder: the scan, the document read back by a podcast reader,
the report, the diff, the README's example, ``python -m`` and the install."""
import os
import re
import shutil
import subprocess
import sys
import venv
from pathlib import Path

import podcastparser
import pytest

import podcastfeed
from conftest import PYTHON_DIR

BASE = "https://media.test/pod"
MIME = {".mp3": "audio/mpeg", ".m4a": "audio/x-m4a", ".mp4": "video/mp4"}
# The lengths tests/data/make-media.sh made them with.
SECONDS = {"aac_faststart.m4a": 3, "cbr128_44k.mp3": 3, "h264_aac.mp4": 2}


def test_scan_takes_the_media_in_name_order(media):
    podcastfeed.scan(media, base_url=BASE, playlist_name="Field Recordings")
    eps = podcastfeed.episodes
    names = [Path(e.file).name for e in eps]
    assert names == ["aac_faststart.m4a", "cbr128_44k.mp3", "h264_aac.mp4"]  # no .wav
    for ep in eps:
        path = Path(ep.file)
        assert int(ep.size) == path.stat().st_size
        assert ep.mime == MIME[path.suffix]
        assert ep.url == f"{BASE}/{path.name}"
        assert int(ep.duration_s) == SECONDS[path.name]
    assert podcastfeed.channel["title"] == "Field Recordings"
    assert podcastfeed.stats()["episodes"] == 3 and podcastfeed.stats()["feed_type"] == "video"


def test_the_written_feed_reads_back_in_a_podcast_reader(media):
    podcastfeed.scan(media, base_url=BASE)
    podcastfeed.channel["title"] = "Field Recordings"
    podcastfeed.episodes[1].title = "Rain on the Roof"
    out = media / "feed.xml"
    podcastfeed.write(out)
    assert out.read_text(encoding="utf-8") == podcastfeed.generate()
    with open(out, "rb") as f:
        parsed = podcastparser.parse("file://" + str(out), f)
    assert parsed["title"] == "Field Recordings"
    got = {e["title"]: e["enclosures"][0] for e in parsed["episodes"]}
    assert set(got) == {"aac_faststart", "Rain on the Roof", "h264_aac"}
    rain = got["Rain on the Roof"]
    assert rain["url"] == f"{BASE}/cbr128_44k.mp3"
    assert rain["file_size"] == (media / "cbr128_44k.mp3").stat().st_size
    assert rain["mime_type"] == "audio/mpeg"
    assert [e["total_time"] for e in parsed["episodes"]] == list(SECONDS.values())


def test_validate_reports_every_rule(media):
    podcastfeed.scan(media, base_url=BASE)
    report = podcastfeed.validate()
    assert report.ok and len(report) == 21 and report.failed == []
    assert all(r.name and r.detail for r in report)
    podcastfeed.episodes.add(media / "not-there.mp3")  # no file: no enclosure
    report = podcastfeed.validate()
    assert not report.ok and len(report) == 21
    assert [(r.name, r.ok) for r in report.failed] == [("enclosure_present", False)]


def test_diff_counts_what_changed_since_the_published_feed(media):
    podcastfeed.scan(media, base_url=BASE)
    published = media / "feed.xml"
    podcastfeed.write(published)
    assert podcastfeed.diff(published)["unchanged"] == 3
    podcastfeed.episodes[0].title = "New title"
    podcastfeed.episodes.remove(2)
    got = podcastfeed.diff(published)
    assert {k: got[k] for k in ("added", "removed", "changed", "unchanged")} == \
        {"added": 0, "removed": 1, "changed": 1, "unchanged": 1}


def readme_example():
    text = (PYTHON_DIR / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) == 1
    return blocks[0]


def test_the_readme_example_publishes_a_folder(media, capsys):
    code = readme_example()
    assert len(code.strip().splitlines()) == 5 and "/srv/pod" in code
    exec(compile(code.replace("/srv/pod", str(media)), "README.md", "exec"), {})
    assert capsys.readouterr().out == "True\n"
    with open(media / "feed.xml", "rb") as f:
        parsed = podcastparser.parse("file://" + str(media / "feed.xml"), f)
    assert parsed["title"] == "Field Recordings"
    assert len(parsed["episodes"]) == 3


def run_module(args, **env):
    return subprocess.run([sys.executable, "-m", "podcastfeed", *args], capture_output=True,
                          text=True, cwd=PYTHON_DIR, env={**os.environ, **env})


def test_python_m_forwards_to_the_command(tmp_path):
    fake = tmp_path / "podcastfeed"
    fake.write_text('#!/bin/sh\nprintf "%s|" "$@"\nexit 7\n')
    fake.chmod(0o755)
    got = run_module(["scan", "my show", "-o", "feed.xml"], PODCASTFEED_COMMAND=str(fake))
    assert (got.returncode, got.stdout) == (7, "scan|my show|-o|feed.xml|")
    on_path = run_module(["--help"], PODCASTFEED_COMMAND="", PATH=f"{tmp_path}:/usr/bin:/bin")
    assert (on_path.returncode, on_path.stdout) == (7, "--help|")


def test_python_m_without_a_command_says_what_to_do(tmp_path):
    got = run_module(["--help"], PODCASTFEED_COMMAND="", PATH=str(tmp_path))
    assert got.returncode == 2
    assert "no podcastfeed command on PATH" in got.stderr and "PODCASTFEED_COMMAND" in got.stderr


def test_the_package_installs_without_network(tmp_path, media):
    env_dir = tmp_path / "venv"
    venv.create(env_dir, system_site_packages=True, with_pip=False)
    py = env_dir / "bin" / "python"
    # From a copy: setuptools builds in the tree it is given.
    source = shutil.copytree(PYTHON_DIR, tmp_path / "src",
                             ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    subprocess.run([str(py), "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
                    str(source)], check=True, cwd=tmp_path, capture_output=True)
    probe = "import podcastfeed, sys; print(podcastfeed.__file__); print(podcastfeed.probe(sys.argv[1])['mime'])"
    got = subprocess.run([str(py), "-c", probe, str(media / "cbr128_44k.mp3")], check=True,
                         cwd=tmp_path, capture_output=True, text=True)
    where, mime = got.stdout.splitlines()
    assert where.startswith(str(env_dir)) and mime == "audio/mpeg"
