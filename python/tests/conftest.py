"""Runs the tests on the package of this tree, against the library that
PODCASTFEED_LIBRARY names, and gives every test a fresh process-wide feed."""
import os
import shutil
import sys
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
ROOT = PYTHON_DIR.parent
DATA = ROOT / "tests" / "data"
sys.path.insert(0, str(PYTHON_DIR))

import podcastfeed  # noqa: E402


@pytest.fixture(autouse=True)
def fresh_feed(tmp_path_factory):
    """The library's state is process-wide: a scan of an empty folder replaces
    the channel, the episodes and the URL settings; then the channel and the
    options go back to their defaults."""
    podcastfeed.option("profile", "plain")
    podcastfeed.option("media", "strict")
    podcastfeed.scan(tmp_path_factory.mktemp("empty"))
    podcastfeed.channel.reset()
    yield


@pytest.fixture
def media(tmp_path):
    """A folder with copies of three test media files, one of each kind the
    scan takes, and a WAV file that it leaves out."""
    folder = tmp_path / "show"
    folder.mkdir()
    for name in ("cbr128_44k.mp3", "aac_faststart.m4a", "h264_aac.mp4", "u8_mono.wav"):
        shutil.copy(DATA / name, folder / name)
    return folder
