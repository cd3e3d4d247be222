"""The repaired binary wheel: self-contained, and working where no build tool is.

Run by run-tests after tools/build-wheel, with TAVLORA_WHEEL naming the wheel; the module
installed from source in the running interpreter is the reference it is compared with.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tomllib
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
AUDITWHEEL = ROOT / "build" / "wheel-tools" / "bin" / "auditwheel"
BUILD_TOOLS = ("cc", "c++", "gcc", "g++", "clang", "clang++", "cmake", "ninja", "make", "ld")
NOTICES = ["LICENSE", "licenses/gmp/NOTICE", "licenses/gmp/copyright", "licenses/gmp/LGPL-3",
           "licenses/gmp/GPL-3", "licenses/gmp/GPL-2"]


@pytest.fixture(scope="module")
def wheel():
    name = os.environ.get("TAVLORA_WHEEL")
    if not name:
        pytest.skip("TAVLORA_WHEEL names no wheel: run tools/build-wheel, then set it")
    path = pathlib.Path(name).resolve()
    assert path.is_file(), path
    return path


class FreshEnv:
    """A virtual environment without system site packages, used with only its own bin on PATH."""

    def __init__(self, root):
        self.root = root
        self.bin = root / "venv" / "bin"
        drop = {"VIRTUAL_ENV", "PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "CC", "CXX", "CMAKE_ARGS"}
        self.env = {k: v for k, v in os.environ.items() if k not in drop}
        self.env["PATH"] = str(self.bin)

    def run(self, *args):
        return subprocess.run([str(a) for a in args], cwd=self.root, env=self.env, capture_output=True, text=True)


@pytest.fixture(scope="module")
def fresh(wheel, tmp_path_factory):
    env = FreshEnv(tmp_path_factory.mktemp("fresh"))
    subprocess.run([sys.executable, "-m", "venv", env.root / "venv"], check=True)
    found = {tool: shutil.which(tool, path=env.env["PATH"]) for tool in BUILD_TOOLS}
    assert not any(found.values()), found
    # Wheels only, and no build environment: a step that needed a compiler would fail here.
    result = env.run(env.bin / "python", "-m", "pip", "install", "-q", "--disable-pip-version-check",
                     "--no-build-isolation", "--only-binary", ":all:", wheel)
    assert result.returncode == 0, result.stdout + result.stderr
    return env


def installed_module(env):
    [module] = (env.root / "venv" / "lib").glob("python3.*/site-packages/tavlora_scores_rs.*.so")
    return module


def test_auditwheel_finds_no_external_library(wheel):
    result = subprocess.run([AUDITWHEEL, "show", "--json", wheel], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    show = json.loads(result.stdout)
    assert show["external_libs"] == {}
    assert show["overall_tag"].startswith("manylinux_")
    assert wheel.name.endswith(f"-{show['overall_tag']}.whl")


def test_wheel_carries_the_notices_of_what_it_bundles(wheel):
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        dist_info = next(n.split("/")[0] for n in names if n.endswith(".dist-info/METADATA"))
        for notice in NOTICES:
            assert f"{dist_info}/licenses/{notice}" in names
        bundled = [n for n in names if n.startswith("tavlora_scores_rs.libs/") and not n.endswith("/")]
        assert len(bundled) == 1
        assert re.fullmatch(r"tavlora_scores_rs\.libs/libgmp-[0-9a-f]{8}\.so\.10(\.\d+)*", bundled[0])
        notice = z.read(f"{dist_info}/licenses/licenses/gmp/NOTICE").decode()
        # auditwheel records the Debian package each bundled library came from.
        [sbom] = [n for n in names if n.startswith(f"{dist_info}/sboms/") and n.endswith(".json")]
        debs = [c for c in json.loads(z.read(sbom))["components"] if c["purl"].startswith("pkg:deb/")]
    assert [c["name"] for c in debs] == ["libgmp10"]
    source_version = re.sub(r"\+b\d+$", "", debs[0]["version"])  # a binary-only rebuild keeps the source
    assert re.search(re.escape(f"gmp, version {source_version}") + r"(\s|$)", notice)


def test_example_and_get_time_run_from_the_wheel(fresh, tmp_path):
    result = fresh.run(fresh.bin / "tavlora-chart", "-o", "example.svg")
    assert result.returncode == 0, result.stderr
    svg = (fresh.root / "example.svg").read_bytes()
    reference = subprocess.run([sys.executable, "-m", "tavlora_chart", "-o", tmp_path / "example.svg"],
                               capture_output=True, text=True)
    assert reference.returncode == 0, reference.stderr
    assert svg.startswith(b"<svg ") and b"data:image/svg+xml" in svg
    assert svg == (tmp_path / "example.svg").read_bytes()

    probe = """
import importlib.metadata, importlib.resources, json
import tavlora_scores_rs as t
example = importlib.resources.files("tavlora_chart") / "examples" / "example.sus"
score = t.Score.open(str(example))
maps = open("/proc/self/maps").read().split()
print(json.dumps({"time": str(score.get_time("3/2")), "module": t.__file__,
                  "gmp": sorted({p for p in maps if "libgmp" in p}),
                  "version": importlib.metadata.version("tavlora-scores-rs")}))
"""
    result = fresh.run(fresh.bin / "python", "-c", probe)
    assert result.returncode == 0, result.stderr
    seen = json.loads(result.stdout)
    site = pathlib.Path(seen["module"]).resolve().parent
    assert site.is_relative_to(fresh.root.resolve() / "venv")
    assert seen["time"] == "2.+13/16"  # bar 3/2 at 128 BPM in 4/4
    assert [pathlib.Path(p).resolve().parent for p in seen["gmp"]] == [site / "tavlora_scores_rs.libs"]
    with open(ROOT / "pyproject.toml", "rb") as f:
        assert seen["version"] == tomllib.load(f)["project"]["version"]


def test_ldd_resolves_gmp_inside_the_wheel(fresh):
    module = installed_module(fresh)
    result = subprocess.run(["ldd", module], capture_output=True, text=True,
                            env={k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"})
    assert result.returncode == 0, result.stderr
    assert "not found" not in result.stdout
    gmp = [line.split("=>")[1].split("(")[0].strip() for line in result.stdout.splitlines() if "libgmp" in line]
    assert [pathlib.Path(p).resolve().parent for p in gmp] == [module.resolve().parent / "tavlora_scores_rs.libs"]
