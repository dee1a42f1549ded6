"""The build backend of `pip install .` (PEP 517): CMake builds the
extension, installs the Python package into a staging folder, and the
wheel is zipped from there. Standard library only, so that pip needs
nothing from the Python registry."""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

_SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_NAME = "fenvista"


def _version():
    with open(os.path.join(_SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(fenvista VERSION ([0-9.]+)", f.read())
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


def _tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _metadata(version):
    return (f"Metadata-Version: 2.1\nName: {_NAME}\nVersion: {version}\n"
            "Summary: Chess diagrams in every format from Python, a drop-in for chess.svg.board\n"
            "Requires-Python: >=3.9\n")


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = f"{_NAME}-{_version()}.dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    with open(os.path.join(metadata_directory, info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(_version()))
    return info


def _build_package(staging):
    """The installed package folder, built with CMake into staging."""
    build = os.path.join(staging, "build")
    root = os.path.join(staging, "root")
    jobs = str(min(8, os.cpu_count() or 1))
    subprocess.run(["cmake", "-S", _SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DFENVISTA_TESTS=OFF",
                    "-DFENVISTA_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
                    f"-DFENVISTA_PYTHON_DIR={root}"], check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", build, "--target", "_fenvista", "-j", jobs], check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--install", build, "--component", "python", "--strip"], check=True, stdout=sys.stderr)
    return root


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    wheel_name = f"{_NAME}-{version}-{_tag()}.whl"
    info = f"{_NAME}-{version}.dist-info"
    staging = tempfile.mkdtemp(prefix="fenvista-wheel-")
    try:
        root = _build_package(staging)
        files = {}
        for folder, _, names in os.walk(os.path.join(root, _NAME)):
            for name in sorted(names):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
        files[f"{info}/METADATA"] = _metadata(version).encode()
        files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: fenvista_backend\nRoot-Is-Purelib: false\n"
                                  f"Tag: {_tag()}\n").encode()
        record = []
        for name, data in files.items():
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append(f"{name},sha256={digest},{len(data)}")
        record.append(f"{info}/RECORD,,")
        files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
            for name, data in files.items():
                wheel.writestr(name, data)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return wheel_name
